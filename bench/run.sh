#!/usr/bin/env bash
# Times zarv against the floor program (bench/floor.cpp: the same requests and
# the same durable file work, nothing else), one `curl --next` process, and
# `curl --next` followed by the floor's file work, over HTTP and HTTPS to
# nginx on loopback; the three common runs (nothing due, due but nothing new,
# one data set new); a full sync from nginx with gzip on, with the bytes on
# the wire from nginx's log; a full sync over a 2 Mbit/s link with and without
# compression (where a network namespace can be made); job lists of 1 to
# 300 MiB, plain and compressed, with peak memory; and the fsyncs of each run.
# Prints the goals with the measured values and writes a Markdown table. Not
# part of the tests: the goals are shown next to the figures, not enforced.
#
#   bash bench/run.sh [--quick] [--out FILE]
#
#   --quick     fewer rounds, no 300 MiB job list
#   --out FILE  where the table goes (default bench/results.md)
#
# Timing is interleaved: every round runs each command of a group once, the
# order turning from round to round, and the medians are taken over all
# rounds. SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE are unset, as under
# cron and the timers: the run's own CA joins a copy of /etc/ssl/certs that a
# private mount namespace puts in its place. Everything happens in a
# temporary directory under $TMPDIR (or /tmp), removed on exit with nginx
# stopped and the network namespaces deleted.
set -euo pipefail

quick=0
out=
args=("$@")
script=$(realpath "$0")
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --out)
      [ $# -ge 2 ] || { echo "--out needs a file" >&2; exit 2; }
      out=$(realpath -m -- "$2")
      shift
      ;;
    -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

cd "$(dirname "$script")/.."
root=$PWD
out=${out:-$root/bench/results.md}
build=$root/build/bench

if [ -z "${ZARV_BENCH_NAMESPACE:-}" ]; then
  # nginx, hyperfine, GNU time (/usr/bin/time -v), openssl, curl, strace for
  # the fsync counts, iproute2 for the slow link, the system CAs.
  bash scripts/install-deps.sh nginx-light hyperfine time openssl curl strace iproute2 \
    ca-certificates gzip
  echo "building zarv (Release) and the floor program in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zarv >/dev/null
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -Isrc bench/floor.cpp src/base/hashed_dir.cpp \
    -o "$build/floor" \
    $(pkg-config --cflags --libs libcurl)
  # The rest runs in a mount namespace of its own, where /etc/ssl/certs can
  # be replaced for this run alone (a user namespace too when not root).
  ns_args=(--mount --propagation private)
  [ "$(id -u)" -eq 0 ] || ns_args=(--map-root-user "${ns_args[@]}")
  export ZARV_BENCH_ROOT=no
  [ "$(id -u)" -eq 0 ] && ZARV_BENCH_ROOT=yes
  if unshare "${ns_args[@]}" true 2>/dev/null; then
    exec unshare "${ns_args[@]}" env ZARV_BENCH_NAMESPACE=mount bash "$script" "${args[@]}"
  fi
  echo "note: no mount namespace (unshare failed); the run's CA goes into SSL_CERT_FILE"
  export ZARV_BENCH_NAMESPACE=none
fi

zarv=$build/zarv
floor=$build/floor
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ "$quick" = 1 ]; then
  rounds=10 sizes=(1 10 100) link_rounds=2
else
  rounds=40 sizes=(1 10 100 300) link_rounds=5
fi
# Rounds for a job list of $1 MiB.
size_rounds() {
  case $1 in
    1 | 10) [ "$quick" = 1 ] && echo 5 || echo 20 ;;
    100) [ "$quick" = 1 ] && echo 3 || echo 5 ;;
    *) echo 3 ;;
  esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/zarv-bench-XXXXXX")
case $work in *[[:space:]]*)
  echo "the temporary directory $work has blanks in its name; set TMPDIR" >&2
  rm -rf "$work"
  exit 1
  ;;
esac
pids=()
netns=()
cleanup() {
  local p n
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  for n in "${netns[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
echo "working in $work"

# --- bodies ---------------------------------------------------------------
# CSV rows of kind $1 with CRLF ends, $2 bytes or a little more.
rows() {
  awk -v kind="$1" -v size="$2" 'BEGIN {
    for (n = 1; total < size; n++) {
      if (kind == "targets")
        line = sprintf("%d,Zarv Site %d,site%d.zarv.example", n, n, n)
      else if (kind == "channels")
        line = sprintf("%d,\"Channel %d\",%d,%d", 100 + n, n, n, n % 2)
      else
        line = sprintf("%d,%d,2026-12-%02d %02d:%02d,2026-12-%02d %02d:%02d,\"Programme %d\",record",
                       9000 + n, 100 + n % 50, 1 + n % 28, n % 24, n % 60,
                       1 + n % 28, (n + 1) % 24, n % 60, n)
      printf "%s\r\n", line
      total += length(line) + 2
    }
  }'
}
# A data body in $1: the header line with serial $2, the column names $3,
# then the rows of file $4, $5 times over.
body() {
  local count=$(($(wc -l <"$4") * ${5:-1} + 1))
  {
    printf '0,%s,csv,%s\r\n%s\r\n' "$2" "$count" "$3"
    for ((i = 0; i < ${5:-1}; i++)); do cat "$4"; done
  } >"$1"
}
www=$work/www
mkdir -p "$www/pvr"
rows targets 20480 >"$work/targets.rows"
rows channels 512000 >"$work/channels.rows"
rows jobs 204800 >"$work/jobs.rows"
rows jobs 1048576 >"$work/mib.rows"
job_columns=id,channel,start,stop,title,action
jobs_serial=1797933600
body "$www/pvr/targets" 1797926400 id,name,url "$work/targets.rows"
body "$www/pvr/channels" 1797930000 id,name,position,active "$work/channels.rows"
body "$www/pvr/jobs" "$jobs_serial" "$job_columns" "$work/jobs.rows"
for s in "${sizes[@]}"; do
  mkdir -p "$www/m$s"
  body "$www/m$s/jobs" "$jobs_serial" "$job_columns" "$work/mib.rows" "$s"
  # Compressed once, served as it is by gzip_static: the job lists time the
  # client's decoding, not nginx's compression.
  gzip -c "$www/m$s/jobs" >"$www/m$s/jobs.gz"
done
rm -f "$work"/*.rows
bodies_bytes=$(($(stat -c %s "$www/pvr/targets") + $(stat -c %s "$www/pvr/channels") + $(stat -c %s "$www/pvr/jobs")))

# --- certificates made for this run, trusted as the system's ----------------
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 -subj "/CN=zarv bench CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$pki/server.ext" \
  -out "$pki/server.pem" 2>/dev/null
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
trust="system CAs (/etc/ssl/certs) with the run's CA added, no CA variable set"
if [ "$ZARV_BENCH_NAMESPACE" = mount ]; then
  certs=$work/certs
  cp -a /etc/ssl/certs "$certs"
  cp "$pki/ca.pem" "$certs/zarv-bench-ca.pem"
  ln -s zarv-bench-ca.pem "$certs/$(openssl x509 -hash -noout -in "$pki/ca.pem").0"
  rm -f "$certs/ca-certificates.crt"
  cat /etc/ssl/certs/ca-certificates.crt "$pki/ca.pem" >"$certs/ca-certificates.crt"
  mount --bind "$certs" /etc/ssl/certs
else
  export SSL_CERT_FILE=$pki/ca.pem
  trust="the run's CA alone through SSL_CERT_FILE (no mount namespace)"
fi

# --- nginx ------------------------------------------------------------------
# A port on 127.0.0.1 that nothing answers on.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
}
# nginx_conf DIR ADDR PLAIN_PORT GZIP_PORT [HTTPS_PORT]: a configuration in
# DIR/nginx.conf serving $www on ADDR, plain on the first port (and HTTPS on
# the third), compressing on the second, with the bytes each answer sent in
# DIR/gzip.log.
nginx_conf() {
  local user_line='' tls_listen=''
  # Workers of a master started as root would switch to "nobody".
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  [ -n "${5:-}" ] && tls_listen="listen $2:$5 ssl;"
  mkdir -p "$1"
  cat >"$1/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $1/body;
  proxy_temp_path $1/proxy;
  fastcgi_temp_path $1/fastcgi;
  uwsgi_temp_path $1/uwsgi;
  scgi_temp_path $1/scgi;
  default_type text/csv;
  # tcp_nopush would stall the second answer on a kept-alive connection
  # by some 40 ms (the delayed ACK), which times nginx, not the client.
  sendfile on;
  tcp_nopush off;
  keepalive_requests 10000;
  ssl_certificate $pki/server.pem;
  ssl_certificate_key $pki/server.key;
  log_format wire '\$uri \$status \$bytes_sent \$body_bytes_sent';
  server {
    listen $2:$3;
    $tls_listen
    root $www;
    # The static module refuses a POST with 405; the error page, the same
    # file fetched by an internal GET, answers it with 200 instead.
    error_page 405 =200 \$uri;
  }
  server {
    listen $2:$4;
    root $www;
    error_page 405 =200 \$uri;
    access_log $1/gzip.log wire;
    gzip on;
    gzip_types text/csv;
    gzip_static on;
  }
}
EOF
}
# start_nginx DIR PROBE_URL [SERVER_NS CLIENT_NS]: runs nginx on DIR/nginx.conf
# (in network namespace SERVER_NS) until PROBE_URL answers (from CLIENT_NS);
# false if it does not.
start_nginx() {
  local dir=$1 probe=$2 pid server=() client=()
  [ -n "${3:-}" ] && server=(ip netns exec "$3") client=(ip netns exec "$4")
  "${server[@]}" "$nginx" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' \
    2>>"$dir/error.log" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    if "${client[@]}" curl -s -o /dev/null -d x "$probe"; then return 0; fi
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  tail -n 5 "$dir/error.log" >&2
  return 1
}
started=0
for _ in 1 2 3 4 5; do
  http_port=$(free_port) https_port=$(free_port) gzip_port=$(free_port)
  [ "$(printf '%s\n' "$http_port" "$https_port" "$gzip_port" | sort -u | wc -l)" = 3 ] || continue
  nginx_conf "$work/nginx" 127.0.0.1 "$http_port" "$gzip_port" "$https_port"
  if start_nginx "$work/nginx" "http://127.0.0.1:$http_port/pvr/targets"; then
    started=1
    break
  fi
done
[ "$started" = 1 ] || exit 1
http_base=http://127.0.0.1:$http_port
https_base=https://127.0.0.1:$https_port
gzip_base=http://127.0.0.1:$gzip_port
echo "nginx serves $http_base, $https_base and, compressing, $gzip_base"

# --- the commands -----------------------------------------------------------
bin=$work/bin
mkdir -p "$bin"
form_targets='doctype=csv&product=35'
form_channels='doctype=csv&serial=0&target=site&account=bench&access=aGFzaA%3D%3D&product=35'
form_jobs="$form_channels&initiator=0"

# zarv.conf of a state: every set older than the bodies and due ("due"), the
# job list's serial already stored ("stored", due), or that one synced just
# now ("recent", not due). @NOW@ becomes the time of the preparation.
conf_text() {
  local serial=0 last=0
  case $1 in
    stored) serial=$jobs_serial ;;
    recent) serial=$jobs_serial last=@NOW@ ;;
  esac
  printf '%s\n' '[SETUP]' 'login=bench;' 'hash=aGFzaA==;' 'target=site;' 'docType=csv;' \
    '[TARGETS]' 'serial=0;' 'lastSync=0;' '[CHANNELS]' 'serial=0;' 'lastSync=0;' \
    '[JOBS]' "serial=$serial;" "lastSync=$last;"
}
for state in due stored recent; do conf_text "$state" >"$work/$state.conf"; done
cat >"$bin/prepare" <<EOF
#!/bin/sh
# A fresh data directory \$1/zarv holding zarv.conf of state \$2 (default
# due) and, for the states whose job list is stored, that job list.
rm -rf "\$1/zarv" && mkdir -p "\$1/zarv" || exit 1
state=\${2:-due}
sed "s/@NOW@/\$(date +%s)/" "$work/\$state.conf" >"\$1/zarv/zarv.conf" && chmod 600 "\$1/zarv/zarv.conf"
[ "\$state" = due ] || cp "$www/pvr/jobs" "\$1/zarv/zarvJobs.csv"
EOF
# curl --next with each transfer's options: BASE DIR [CURL OPTIONS]
curl_next() {
  local base=$1 dir=$2
  shift 2
  echo "curl -sS --fail $* -o $dir/zarvTargets.csv -d $form_targets $base/targets" \
    "--next --fail $* -o $dir/zarvChannels.csv -d $form_channels $base/channels" \
    "--next --fail $* -o $dir/zarvJobs.csv -d $form_jobs $base/jobs"
}
cat >"$bin/curl-next-durable" <<EOF
#!/bin/sh
# curl --next into the temporaries, then the floor's file work: BASE DIR
set -e
curl -sS --fail -o "\$2/.zarvTargets.csv.tmp" -d '$form_targets' "\$1/targets" \\
  --next --fail -o "\$2/.zarvChannels.csv.tmp" -d '$form_channels' "\$1/channels" \\
  --next --fail -o "\$2/.zarvJobs.csv.tmp" -d '$form_jobs' "\$1/jobs"
exec $floor --after-fetch "\$2" targets channels jobs
EOF
cat >"$bin/curl-o-fsync" <<EOF
#!/bin/sh
# The job list POST into a file, then fsync: BASE FILE [CURL OPTION]
set -e
curl -sS --fail \${3:+"\$3"} -o "\$2" -d '$form_jobs' "\$1/jobs"
sync "\$2"
EOF

# --- checking and timing ----------------------------------------------------
declare -A median spread state rss fsyncs wire
g_names=() g_cmds=() g_dirs=() g_states=() g_status=() g_expect=()
# add NAME CMD DIR STATE STATUS NAME=FILE...: a command of the next group,
# run in a fresh DIR prepared in STATE; it must end with STATUS and leave
# DIR/zarv holding each NAME equal to FILE byte for byte. Commands hold no
# blanks inside their words (hyperfine runs them without a shell).
add() {
  g_names+=("$1") g_cmds+=("$2") g_dirs+=("$3") g_states+=("$4") g_status+=("$5")
  shift 5
  g_expect+=("$*")
}
# Runs command $1 once in a fresh directory $2 of state $3; "ok", or why it failed.
check_once() {
  local argv rc=0 pair
  read -ra argv <<<"$1"
  sh "$bin/prepare" "$2" "$3"
  "${argv[@]}" >"$work/check.out" 2>&1 || rc=$?
  if [ "$rc" -ne "$4" ]; then
    echo "exit status $rc, not $4"
    return
  fi
  for pair in $5; do
    if ! cmp -s "$2/zarv/${pair%%=*}" "${pair#*=}"; then
      echo "${pair%%=*} differs from what nginx serves"
      return
    fi
  done
  echo ok
}
# fsync and rename calls of command $1 run once in a fresh directory $2 of
# state $3, as "FSYNCS RENAMES".
count_calls() {
  local argv
  read -ra argv <<<"$1"
  sh "$bin/prepare" "$2" "$3"
  strace -f -qq -o "$work/strace.out" -e trace=fsync,fdatasync,syncfs,rename,renameat,renameat2 \
    "${argv[@]}" >/dev/null 2>&1 || true
  echo "$(grep -cE '(fsync|fdatasync|syncfs)\(' "$work/strace.out") $(grep -cE 'rename(at2?)?\(' "$work/strace.out")"
}
# run_group ID ROUNDS: checks each added command once and times those that
# work, interleaved: each round runs every command once (hyperfine -N -r 1),
# starting one further along each time. Keeps median[ID/NAME], spread[ID/NAME]
# (half the interquartile range; seconds), state[ID/NAME] and fsyncs[ID/NAME].
run_group() {
  local id=$1 n=$2 i r k why ok=() key ignore=()
  echo
  echo "== $id"
  mkdir -p "$work/samples/$id"
  for i in "${!g_names[@]}"; do
    key=$id/${g_names[$i]}
    why=$(check_once "${g_cmds[$i]}" "${g_dirs[$i]}" "${g_states[$i]}" "${g_status[$i]}" "${g_expect[$i]}")
    if [ "$why" = ok ]; then
      state[$key]=ok
      ok+=("$i")
      [ "${g_status[$i]}" = 0 ] || ignore=(-i)
      fsyncs[$key]=$(count_calls "${g_cmds[$i]}" "${g_dirs[$i]}" "${g_states[$i]}")
      : >"$work/samples/$key"
    else
      state[$key]="failed ($why)"
      echo "FAILED: ${g_names[$i]}: $why"
      echo "  command: ${g_cmds[$i]}"
      sed 's/^/  | /' "$work/check.out" | tail -n 5
      if [ -f "${g_dirs[$i]}/zarv/zarv.log" ]; then
        tail -n 5 "${g_dirs[$i]}/zarv/zarv.log" | sed 's/^/  zarv.log: /'
      fi
    fi
  done
  if [ ${#ok[@]} -gt 0 ]; then
    for ((r = 0; r < n; r++)); do
      local hargs=()
      for ((k = 0; k < ${#ok[@]}; k++)); do
        i=${ok[$(((k + r) % ${#ok[@]}))]}
        hargs+=(-n "${g_names[$i]}" -p "sh $bin/prepare ${g_dirs[$i]} ${g_states[$i]}" "${g_cmds[$i]}")
      done
      if ! hyperfine -N --style none -r 1 "${ignore[@]}" --export-csv "$work/round.csv" \
        "${hargs[@]}" >/dev/null 2>"$work/hyperfine.err"; then
        echo "FAILED: hyperfine stopped in round $((r + 1)) of $id:"
        tail -n 3 "$work/hyperfine.err"
        for i in "${ok[@]}"; do state[$id/${g_names[$i]}]="failed (during timing)"; done
        break
      fi
      tail -n +2 "$work/round.csv" | while IFS=, read -r name m _; do
        echo "$m" >>"$work/samples/$id/$name"
      done
    done
    for i in "${ok[@]}"; do
      key=$id/${g_names[$i]}
      [ "${state[$key]}" = ok ] || continue
      # The median and half the distance between the quartiles: one slow
      # run, as other work on the machine makes, moves neither much.
      read -r "median[$key]" "spread[$key]" < <(sort -g "$work/samples/$key" | awk '
        function at(p, i) { i = 1 + p * (NR - 1); return v[int(i)] + (i - int(i)) * (v[int(i) + 1] - v[int(i)]) }
        { v[NR] = $1 }
        END { v[NR + 1] = v[NR]; print at(0.5), (at(0.75) - at(0.25)) / 2 }')
      printf '  %-20s %8.1f ms ± %.1f (fsyncs, renames: %s)\n' "${g_names[$i]}" \
        "$(awk -v m="${median[$key]}" 'BEGIN { print m * 1000 }')" \
        "$(awk -v m="${spread[$key]}" 'BEGIN { print m * 1000 }')" "${fsyncs[$key]}"
    done
  fi
  g_names=() g_cmds=() g_dirs=() g_states=() g_status=() g_expect=()
}
# Peak RSS in kB of command $1 run once in a fresh directory $2.
peak_rss() { # COMMAND DIR [STATE]: its peak RSS in KB, DIR prepared in STATE
  local argv
  read -ra argv <<<"$1"
  sh "$bin/prepare" "$2" "${3:-}"
  /usr/bin/time -v -o "$work/time.out" "${argv[@]}" >/dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.out"
}

runs_dir=$work/runs
small=("zarvTargets.csv=$www/pvr/targets" "zarvChannels.csv=$www/pvr/channels"
  "zarvJobs.csv=$www/pvr/jobs")
jobs_file="zarvJobs.csv=$www/pvr/jobs"

# Full forced syncs.
for scheme in http https gzip; do
  case $scheme in
    http) base=$http_base ;;
    https) base=$https_base ;;
    gzip) base=$gzip_base ;;
  esac
  compressed=
  [ $scheme = gzip ] && compressed=--compressed
  export ZARV_SERVICE_URL=$base/pvr
  d=$runs_dir/$scheme
  add zarv "$zarv -t -c -j -f -p $d/zarv" "$d/zarv" due 0 "${small[@]}"
  add floor "$floor -f $base/pvr $d/floor/zarv targets channels jobs" "$d/floor" due 0 "${small[@]}"
  add curl-next "$(curl_next "$base/pvr" "$d/next/zarv" $compressed)" "$d/next" due 0 "${small[@]}"
  if [ $scheme != gzip ]; then
    add curl-next-durable "sh $bin/curl-next-durable $base/pvr $d/durable/zarv" "$d/durable" due 0 \
      "${small[@]}"
  fi
  run_group "$scheme-full" "$rounds"
done

# The bytes a full sync from the compressing server puts on the wire.
export ZARV_SERVICE_URL=$gzip_base/pvr
: >"$work/nginx/gzip.log"
sh "$bin/prepare" "$runs_dir/wire" due
"$zarv" -t -c -j -f -p "$runs_dir/wire" >/dev/null 2>&1 || true
sleep 0.2 # nginx writes its log line after the answer
read -r wire_total wire_body < <(awk '/^\/pvr\// { t += $3; b += $4 } END { print t + 0, b + 0 }' \
  "$work/nginx/gzip.log")

# The three common runs of a job sync.
export ZARV_SERVICE_URL=$http_base/pvr
d=$runs_dir/common
add zarv "$zarv -j -p $d/due" "$d/due" recent 104 "$jobs_file"
add floor "$floor $http_base/pvr $d/fdue/zarv jobs" "$d/fdue" recent 104 "$jobs_file"
run_group not-due "$rounds"
add zarv "$zarv -j -p $d/same" "$d/same" stored 0 "$jobs_file"
add floor "$floor $http_base/pvr $d/fsame/zarv jobs" "$d/fsame" stored 0 "$jobs_file"
run_group nothing-new "$rounds"
add zarv "$zarv -j -p $d/new" "$d/new" due 0 "$jobs_file"
add floor "$floor $http_base/pvr $d/fnew/zarv jobs" "$d/fnew" due 0 "$jobs_file"
add curl-o-fsync "sh $bin/curl-o-fsync $http_base/pvr $d/curl/zarv/zarvJobs.csv" "$d/curl" due 0 \
  "$jobs_file"
run_group one-new "$rounds"

# A full sync over a 2 Mbit/s link, from nginx in one network namespace to
# zarv in another, joined by a veth pair shaped by tbf in both directions.
link_state="not measured"
make_link() {
  [ "${ZARV_BENCH_ROOT:-no}" = yes ] || {
    link_state="not measured: network namespaces need root"
    return 1
  }
  local s=zarvb$$s c=zarvb$$c
  ip netns add "$s" 2>"$work/netns.err" || {
    link_state="not measured: ip netns add failed ($(head -n 1 "$work/netns.err"))"
    return 1
  }
  netns+=("$s")
  { ip netns add "$c" && netns+=("$c") &&
    ip link add "zb$$s" type veth peer name "zb$$c" &&
    ip link set "zb$$s" netns "$s" && ip link set "zb$$c" netns "$c" &&
    ip -n "$s" addr add 10.253.0.1/30 dev "zb$$s" && ip -n "$c" addr add 10.253.0.2/30 dev "zb$$c" &&
    ip -n "$s" link set lo up && ip -n "$c" link set lo up &&
    ip -n "$s" link set "zb$$s" up && ip -n "$c" link set "zb$$c" up &&
    tc -n "$s" qdisc add dev "zb$$s" root tbf rate 2mbit burst 32kbit latency 400ms &&
    tc -n "$c" qdisc add dev "zb$$c" root tbf rate 2mbit burst 32kbit latency 400ms; } \
    2>"$work/netns.err" || {
    link_state="not measured: the veth pair or its tbf qdisc failed ($(head -n 1 "$work/netns.err"))"
    return 1
  }
  nginx_conf "$work/nginx-link" 10.253.0.1 80 81
  start_nginx "$work/nginx-link" http://10.253.0.1/pvr/targets "$s" "$c" || {
    link_state="not measured: nginx did not answer across the link"
    return 1
  }
  link_client=$c
}
if make_link; then
  link_state=measured
  d=$runs_dir/link
  # Both in one group, so that they interleave; the URL picks the server.
  add plain "ip netns exec $link_client env ZARV_SERVICE_URL=http://10.253.0.1:80/pvr $zarv -t -c -j -f -p $d/plain" \
    "$d/plain" due 0 "${small[@]}"
  add gzip "ip netns exec $link_client env ZARV_SERVICE_URL=http://10.253.0.1:81/pvr $zarv -t -c -j -f -p $d/gzip" \
    "$d/gzip" due 0 "${small[@]}"
  run_group link "$link_rounds"
fi
echo "2 Mbit/s link: $link_state"

# Job lists, plain and compressed, with peak memory.
# What zarv holds before any body: a run with nothing due, which reads
# zarv.conf, takes the lock and starts libcurl as every sync does.
rss[rest]=$(peak_rss "$zarv -j -p $runs_dir/rest" "$runs_dir/rest" recent)
for s in "${sizes[@]}"; do
  for kind in plain gzip; do
    if [ $kind = plain ]; then base=$http_base opt=; else base=$gzip_base opt=--compressed; fi
    export ZARV_SERVICE_URL=$base/m$s
    d=$runs_dir/m$s$kind
    id=m$s-$kind
    add zarv "$zarv -j -f -p $d/zarv" "$d/zarv" due 0 "zarvJobs.csv=$www/m$s/jobs"
    add curl-o-fsync "sh $bin/curl-o-fsync $base/m$s $d/curl/zarv/zarvJobs.csv $opt" "$d/curl" due 0 \
      "zarvJobs.csv=$www/m$s/jobs"
    run_group "$id" "$(size_rounds "$s")"
    if [ $kind = gzip ]; then
      wire[$s]=$(awk -v u="/m$s/jobs" '$1 == u { b = $4 } END { print b }' "$work/nginx/gzip.log")
    fi
    [ "${state[$id/zarv]}" = ok ] && rss[$id/zarv]=$(peak_rss "$zarv -j -f -p $d/zarv" "$d/zarv")
    [ "${state[$id/curl-o-fsync]}" = ok ] &&
      rss[$id/curl]=$(peak_rss "sh $bin/curl-o-fsync $base/m$s $d/curl/zarv/zarvJobs.csv $opt" "$d/curl")
    rm -rf "$d"
  done
done

# --- the tables ---------------------------------------------------------------
ms() { # median ± half the interquartile range of ID/NAME in ms, or why it failed
  if [ -n "${median[$1]:-}" ]; then
    awk -v m="${median[$1]}" -v s="${spread[$1]}" 'BEGIN { printf "%.1f ± %.1f", m * 1000, s * 1000 }'
  else
    echo "${state[$1]:-not measured}"
  fi
}
ratio() { # median of $1 / median of $2, or "-"
  if [ -n "${median[$1]:-}" ] && [ -n "${median[$2]:-}" ]; then
    awk -v a="${median[$1]}" -v b="${median[$2]}" 'BEGIN { printf "%.2f", a / b }'
  else
    echo "-"
  fi
}
goal() { # "<= G (met)" for value $1 and goal $2; "<= G" when there is no value
  if [ "$1" = - ] || [ -z "$1" ]; then
    echo "<= $2"
  else
    awk -v r="$1" -v g="$2" 'BEGIN { printf "<= %s (%s)", g, (r <= g ? "met" : "missed") }'
  fi
}
mb() { # kB as MB with one decimal
  if [ -n "$1" ]; then awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; else echo "-"; fi
}
calls() { # fsyncs (and renames) of ID/NAME
  local f r
  if [ -n "${fsyncs[$1]:-}" ]; then
    read -r f r <<<"${fsyncs[$1]}"
    echo "$f ($r)"
  else
    echo "-"
  fi
}
fsync_count() { # fsyncs alone of ID/NAME, or "-"
  local c
  c=$(calls "$1")
  echo "${c%% *}"
}
rss_over() { # MB of RSS $1 above a run with nothing due, or "-"
  if [ -n "$1" ] && [ -n "${rss[rest]:-}" ]; then mb $(($1 - rss[rest])); else echo "-"; fi
}
wire_ratio=-
[ "${wire_total:-0}" -gt 0 ] && wire_ratio=$(awk -v w="$wire_total" -v b="$bodies_bytes" 'BEGIN { printf "%.2f", w / b }')
link_ratio=$(ratio link/gzip link/plain)
last=${sizes[-1]}

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "# zarv benchmark"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); zarv $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')" \
    "(Release); $(nproc) cores, ${cpu:-unknown CPU}; $(uname -sr);" \
    "$(curl --version | head -n 1 | cut -d' ' -f1-2), $("$nginx" -v 2>&1 | cut -d' ' -f3), $(openssl version | cut -d' ' -f1-2)."
  echo "nginx on loopback; bodies of $(stat -c %s "$www/pvr/targets"), $(stat -c %s "$www/pvr/channels")" \
    "and $(stat -c %s "$www/pvr/jobs") bytes; HTTPS with a P-256 certificate, trusted through $trust." \
    "$rounds interleaved rounds (job lists fewer); medians ± half the interquartile range, in ms;" \
    "fsyncs (renames) counted with strace."
  echo
  echo "## Goals"
  echo
  echo "| goal | measured | |"
  echo "|---|---|---|"
  r=$(ratio http-full/zarv http-full/floor)
  echo "| full forced sync, HTTP: zarv / floor | $r | $(goal "$r" 1.10) |"
  r=$(ratio https-full/zarv https-full/floor)
  echo "| full forced sync, HTTPS: zarv / floor | $r | $(goal "$r" 1.10) |"
  echo "| full sync from nginx with gzip: bytes on the wire / bodies | $wire_ratio ($wire_total of $bodies_bytes bytes; bodies alone $wire_body) | $(goal "$wire_ratio" 0.35) |"
  if [ "$link_ratio" != - ]; then
    echo "| full sync over 2 Mbit/s: compressed / plain | $link_ratio ($(ms link/gzip) against $(ms link/plain)) | $(goal "$link_ratio" 0.3) |"
  else
    echo "| full sync over 2 Mbit/s: compressed / plain | $link_state | <= 0.3 |"
  fi
  f=$(fsync_count nothing-new/zarv)
  echo "| fsyncs of a sync that brings nothing new | $f | $(goal "$f" 1) |"
  f=$(fsync_count one-new/zarv)
  echo "| fsyncs of a sync with one new data set | $f | $(goal "$f" 4) (4 before) |"
  f=$(fsync_count http-full/zarv)
  echo "| fsyncs of a full sync | $f | $(goal "$f" 12) (12 before) |"
  for kind in plain gzip; do
    r=$(ratio "m$last-$kind/zarv" "m$last-$kind/curl-o-fsync")
    o=$(rss_over "${rss[m$last-$kind/zarv]:-}")
    echo "| $last MiB job list, $kind: zarv / (curl -o + fsync) | $r | $(goal "$r" 1.1)$([ "$last" = 300 ] || echo ' (goal is for 300 MiB)') |"
    echo "| $last MiB job list, $kind: peak RSS above a run with nothing due, MB | $o | $(goal "$o" 1)$([ "$last" = 300 ] || echo ' (goal is for 300 MiB)') |"
  done
  echo
  echo "## Full forced sync (\`zarv -t -c -j -f\`)"
  echo
  echo "| server | zarv | floor | curl --next | curl --next + floor's file work | zarv / floor | zarv / curl --next | fsyncs (renames): zarv, floor, curl + files |"
  echo "|---|---|---|---|---|---|---|---|"
  for scheme in http https gzip; do
    case $scheme in http) S=HTTP ;; https) S=HTTPS ;; gzip) S="HTTP, gzip on" ;; esac
    echo "| $S | $(ms "$scheme-full/zarv") | $(ms "$scheme-full/floor") | $(ms "$scheme-full/curl-next") |" \
      "$([ $scheme = gzip ] && echo - || ms "$scheme-full/curl-next-durable") |" \
      "$(ratio "$scheme-full/zarv" "$scheme-full/floor") | $(ratio "$scheme-full/zarv" "$scheme-full/curl-next") |" \
      "$(calls "$scheme-full/zarv"), $(calls "$scheme-full/floor"), $(calls "$scheme-full/curl-next-durable") |"
  done
  echo
  echo "## The common runs (\`zarv -j\`, HTTP)"
  echo
  echo "| run | zarv | floor | zarv / floor | fsyncs (renames): zarv, floor |"
  echo "|---|---|---|---|---|"
  for g in not-due nothing-new one-new; do
    case $g in
      not-due) t="nothing due" ;;
      nothing-new) t="due, nothing new" ;;
      one-new) t="one data set new" ;;
    esac
    echo "| $t | $(ms "$g/zarv") | $(ms "$g/floor") | $(ratio "$g/zarv" "$g/floor") | $(calls "$g/zarv"), $(calls "$g/floor") |"
  done
  echo
  echo "One new job list against one \`curl -o\` and \`sync FILE\`: $(ms one-new/zarv) against $(ms one-new/curl-o-fsync) ($(ratio one-new/zarv one-new/curl-o-fsync))."
  echo
  echo "## Job lists (\`zarv -j -f\` against \`curl -o\` + \`sync FILE\`; compressed: nginx's gzip_static, \`curl --compressed\`)"
  echo
  echo "\`zarv -j\` with nothing due peaks at $(mb "${rss[rest]:-}") MB."
  echo
  echo "| MiB | answer | zarv | curl -o + fsync | zarv / curl | zarv RSS MB | curl RSS MB | zarv − (nothing due) MB |"
  echo "|---|---|---|---|---|---|---|---|"
  for s in "${sizes[@]}"; do
    for kind in plain gzip; do
      id=m$s-$kind
      a=$kind
      [ $kind = gzip ] && [ -n "${wire[$s]:-}" ] && a="gzip, $(mb $((wire[$s] / 1024))) MB"
      echo "| $s | $a | $(ms "$id/zarv") | $(ms "$id/curl-o-fsync") | $(ratio "$id/zarv" "$id/curl-o-fsync") |" \
        "$(mb "${rss[$id/zarv]:-}") | $(mb "${rss[$id/curl]:-}") | $(rss_over "${rss[$id/zarv]:-}") |"
    done
  done
  echo
  echo "floor: bench/floor.cpp, the lock, the stale temporaries removed, one libcurl handle," \
    "the same log lines, and per new data set its file and then zarv.conf each written to a temporary," \
    "fsynced, renamed and the directory fsynced; zarv.conf of a sync with nothing new fsynced and renamed" \
    "without the directory fsync; nothing written when nothing is due."
  echo "curl --next + floor's file work: one curl process into the temporaries, then \`floor --after-fetch\`" \
    "(fsyncs, renames, zarv.conf), through sh."
  if [ "$quick" = 1 ]; then
    echo
    echo "(--quick: fewer rounds, no 300 MiB job list.)"
  fi
} >"$out"

echo
cat "$out"
echo
echo "written to $out"
