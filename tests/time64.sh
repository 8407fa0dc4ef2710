#!/usr/bin/env bash
# zarv's times after 2038 on the architecture it was built for: a build
# with a 32-bit time_t shows 2039 as 1903 and 2106 as 1969, and its clock
# overflows in 2038. With the wall clock stopped in 2039 and in 2106
# (tests/support/fixed_clock.cpp) and data serials up to the last one a
# serial may be (2106-02-07 06:28:14; 4294967295 is -1, no serial), it
# syncs with the local test service and checks what -i and --status show,
# which runs the schedule lets through, the lastSync it stores and the log's
# time stamps.
# Another architecture's zarv runs under qemu-user.
#   bash tests/time64.sh [--arch ARCH] TEST_SERVICE ZARV
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
if [ "${1:-}" = --arch ]; then
  arch=$2
  shift 2
fi
service_binary=$1
zarv_binary=$(realpath "$2")
emulator=$(bash "$here/../scripts/emulator.sh" "$arch")
cxx=g++
[ -z "$emulator" ] || cxx=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-g++

# Every time function zarv calls must be the C library's 64-bit-time one
# where it has two (a 32-bit system's): a header may send a call to the
# 32-bit one despite _TIME_BITS=64 (Debian 12's fortified ppoll does), and
# that call then reads the 64-bit fields as 32-bit ones. glibc 2.34 and
# later name those __NAME64, __NAME_time64, __NAME64_time64, __NAME64_r, __NAME64_chk; each
# of zarv's imports that has such a twin there is a 32-bit-time call.
libc=$(realpath "$("$cxx" -print-file-name=libc.so.6)")
symbols() {  # ELF DEFINED|UNDEFINED: the names of its dynamic symbols, without versions
  readelf --dyn-syms --wide "$1" |
    awk -v want="$2" '$8 != "" && $1 ~ /:$/ { if (($7 == "UND") == (want == "UNDEFINED")) print $8 }' |
    sed 's/@.*//' | sort -u
}
time64_twins=$(readelf --dyn-syms --wide "$libc" |
  awk '$7 != "UND" && $8 ~ /@@?GLIBC_2\.(3[4-9]|[4-9][0-9])/ { sub(/@.*/, "", $8); print $8 }' |
  { grep -E '^__.*(64|_time64|64_r|64_chk)$' || true; } | sort -u)
old_time=()
while read -r name; do
  [ -n "$name" ] || continue
  base=${name#__}
  plain=${base%64}
  for twin in "__${base}64" "__${base}_time64" "__${plain}_time64" "__${base}64_time64" \
    "__${base%_r}64_r" "__${base%_chk}64_chk" "__${plain%_chk}64"; do
    [ "$twin" != "$name" ] || continue
    if grep -qx -- "$twin" <<<"$time64_twins"; then
      old_time+=("$name (the 64-bit-time one is $twin)")
      break
    fi
  done
done < <(symbols "$zarv_binary" UNDEFINED)
if [ -z "$time64_twins" ]; then
  echo "time64.sh: $arch has a 64-bit time_t only: no 32-bit-time calls to look for"
elif [ ${#old_time[@]} -gt 0 ]; then
  echo "time64.sh: $zarv_binary calls the 32-bit-time functions of $libc:" >&2
  printf '  %s\n' "${old_time[@]}" >&2
  exit 1
else
  echo "time64.sh: every time function $arch zarv calls is the 64-bit-time one"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zarv-time64-XXXXXX")
service_pid=
finish() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

"$cxx" -shared -fPIC -O2 -o "$work/fixed_clock.so" "$here/support/fixed_clock.cpp"

# The service's data sets carry these serials: the first second past 32
# signed bits, a time in 2039, the last serial below 32 unsigned bits' -1.
mkdir "$work/service"
cp "$here/demo/setup.body" "$work/service/"
declare -A serial=([targets]=2199960000 [channels]=4294967294 [jobs]=2147483648)
for set in targets channels jobs; do
  sed "1s/^0,[0-9]*,/0,${serial[$set]},/" "$here/demo/$set.body" >"$work/service/$set.body"
done
"$service_binary" --dir "$work/service" --port-file "$work/port" --exit-with-parent &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "time64.sh: the test service did not start" >&2; exit 1; }

failed=0
# zarv AT ARG...: runs zarv with the clock at AT (UTC seconds), in UTC;
# sets $out and $status.
zarv() {
  local at=$1
  shift
  set +e
  # qemu-user hands the environment to the emulated zarv, whose loader
  # reads LD_PRELOAD; an ASan build tolerates a library loaded before it.
  out=$(env TZ=UTC ZARV_TEST_NOW="$at" LD_PRELOAD="$work/fixed_clock.so" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    ZARV_SERVICE_URL="http://127.0.0.1:$(cat "$work/port")/pvr" \
    $emulator "$zarv_binary" "$@" -p "$work" 2>&1)
  status=$?
  set -e
}
expect() {  # WHAT WANTED GOT
  if [ "$2" = "$3" ]; then
    echo "  ok: $1"
  else
    printf '  FAILED: %s\n    wanted: %s\n    got:    %s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}
line() { grep -F -- "$1" <<<"$2" || true; }
conf_value() {  # SECTION KEY
  sed -n "/^\\[$1\\]/,/^\\[/s/^$2=\\(.*\\);\$/\\1/p" "$work/zarv/zarv.conf" | tail -n 1
}
log_since() { tail -n "+$(($1 + 1))" "$work/zarv/zarv.log"; }
log_lines() { wc -l <"$work/zarv/zarv.log"; }

in_2039=2199961800  # 2039-09-18 12:30:00
echo "time64.sh: $arch zarv${emulator:+ under $emulator}, the clock at 2039-09-18 12:30:00"
zarv $in_2039 -s --login demo --passwd demo-password --target www.zarv.example
expect "zarv -s" 0 "$status"
mark=$(log_lines)
zarv $in_2039 -t -c -j
expect "zarv -t -c -j" 0 "$status"
for section in TARGETS CHANNELS JOBS; do
  expect "$section lastSync" $in_2039 "$(conf_value $section lastSync)"
done
expect "JOBS serial past 32 signed bits" 2147483648 "$(conf_value JOBS serial)"
expect "the log's time stamps" "2039-09-18 12:30:00  Info: syncing jobs" \
  "$(line 'Info: syncing jobs' "$(log_since "$mark")")"

zarv $in_2039 -i
expect "-i, targets" "   last target sync: 2039-09-18 12:00:00" "$(line 'target sync' "$out")"
expect "-i, channels" "  last channel sync: 2106-02-07 06:28:14" "$(line 'channel sync' "$out")"
expect "-i, jobs" "      last job sync: 2038-01-19 03:14:08" "$(line 'job sync' "$out")"

# The job list's minimum interval is 599 s.
mark=$(log_lines)
zarv $((in_2039 + 598)) -j
expect "the schedule: not due 598 s on (exit status)" 104 "$status"
expect "the schedule: not due 598 s on (log)" \
  "2039-09-18 12:39:58  Info: syncing jobs not in timeslot" \
  "$(line 'not in timeslot' "$(log_since "$mark")")"
zarv $((in_2039 + 599)) -j
expect "the schedule: due 599 s on" 0 "$status"
expect "JOBS lastSync 599 s on" $((in_2039 + 599)) "$(conf_value JOBS lastSync)"

zarv $((in_2039 + 660)) --status -j
expect "--status in 2039" \
  "jobs: fresh, last answer 2039-09-18 12:39:59 (61 s ago), data serial 2038-01-19 03:14:08, next due 2039-09-18 12:49:58" \
  "$(line 'jobs:' "$out")"

in_2106=4294965600  # 2106-02-07 06:00:00
echo "time64.sh: the clock at 2106-02-07 06:00:00"
mark=$(log_lines)
zarv $in_2106 -j
expect "the schedule: due in 2106" 0 "$status"
expect "JOBS lastSync in 2106" $in_2106 "$(conf_value JOBS lastSync)"
expect "the log's time stamps in 2106" "2106-02-07 06:00:00  Info: syncing jobs" \
  "$(line 'Info: syncing jobs' "$(log_since "$mark")")"
zarv $((in_2106 + 598)) -j
expect "the schedule: not due in 2106" 104 "$status"
zarv $((in_2106 + 61)) --status -j
expect "--status in 2106" \
  "jobs: fresh, last answer 2106-02-07 06:00:00 (61 s ago), data serial 2038-01-19 03:14:08, next due 2106-02-07 06:09:59" \
  "$(line 'jobs:' "$out")"

if [ "$failed" -ne 0 ]; then
  echo "time64.sh: times after 2038 are wrong" >&2
  exit 1
fi
echo "time64.sh: every time after 2038 is right"
