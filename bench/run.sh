#!/usr/bin/env bash
# Times zarv against the curl tool and a minimal libcurl program
# (bench/floor.cpp) over HTTP and HTTPS to nginx on loopback, and measures
# time and peak memory with job lists of 1 to 300 MiB. Prints the ratios and
# writes them as a Markdown table. Not part of the tests: the goals are shown
# next to the figures, not enforced.
#
#   bash bench/run.sh [--quick] [--out FILE]
#
#   --quick     fewer runs, no 300 MiB job list
#   --out FILE  where the table goes (default bench/results.md)
#
# Everything happens in a temporary directory under $TMPDIR (or /tmp), which
# is removed, with nginx stopped, on exit.
set -euo pipefail

quick=0
out=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --out)
      [ $# -ge 2 ] || { echo "--out needs a file" >&2; exit 2; }
      out=$(realpath -m -- "$2")
      shift
      ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

cd "$(dirname "$0")/.."
root=$PWD
out=${out:-$root/bench/results.md}

# nginx, hyperfine, GNU time (for /usr/bin/time -v), openssl and curl.
bash scripts/install-deps.sh nginx-light hyperfine time openssl curl

build=$root/build/bench
echo "building zarv (Release) and the floor program in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zarv >/dev/null
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror bench/floor.cpp -o "$build/floor" \
  $(pkg-config --cflags --libs libcurl)
zarv=$build/zarv
floor=$build/floor
nginx=$(command -v nginx || echo /usr/sbin/nginx)

if [ "$quick" = 1 ]; then
  warmup=1 runs=10 sizes=(1 10 100)
else
  warmup=3 runs=40 sizes=(1 10 100 300)
fi
# Timed runs of a job list of $1 MiB.
size_runs() {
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
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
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
body "$www/pvr/targets" 1797926400 id,name,url "$work/targets.rows"
body "$www/pvr/channels" 1797930000 id,name,position,active "$work/channels.rows"
body "$www/pvr/jobs" 1797933600 "$job_columns" "$work/jobs.rows"
for s in "${sizes[@]}"; do
  mkdir -p "$www/m$s"
  body "$www/m$s/jobs" 1797933600 "$job_columns" "$work/mib.rows" "$s"
done
rm -f "$work"/*.rows

# --- certificates made for this run -----------------------------------------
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
# The run's CA alone: nothing else the environment names may take part.
unset SSL_CERT_DIR CURL_CA_BUNDLE
export SSL_CERT_FILE=$pki/ca.pem
ca=$pki/ca.pem

# --- nginx ------------------------------------------------------------------
# A port on 127.0.0.1 that nothing answers on (nginx retries if it is taken).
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
ng=$work/nginx
mkdir -p "$ng"
write_nginx_conf() {
  local user_line=
  # Workers of a master started as root would switch to "nobody".
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  cat >"$ng/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $ng/nginx.pid;
error_log $ng/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $ng/body;
  proxy_temp_path $ng/proxy;
  fastcgi_temp_path $ng/fastcgi;
  uwsgi_temp_path $ng/uwsgi;
  scgi_temp_path $ng/scgi;
  default_type text/csv;
  # tcp_nopush would stall the second answer on a kept-alive connection
  # by some 40 ms (the delayed ACK), which times nginx, not the client.
  sendfile on;
  tcp_nopush off;
  keepalive_requests 10000;
  ssl_certificate $pki/server.pem;
  ssl_certificate_key $pki/server.key;
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    root $www;
    # The static module refuses a POST with 405; the error page, the same
    # file fetched by an internal GET, answers it with 200 instead.
    error_page 405 =200 \$uri;
  }
}
EOF
}
for _ in 1 2 3 4 5; do
  http_port=$(free_port)
  https_port=$(free_port)
  [ "$http_port" != "$https_port" ] || continue
  write_nginx_conf
  "$nginx" -p "$ng/" -c "$ng/nginx.conf" -e "$ng/error.log" -g 'daemon off;' 2>>"$ng/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    kill -0 "$nginx_pid" 2>/dev/null || break
    if curl -s -o /dev/null -d x "http://127.0.0.1:$http_port/pvr/targets"; then break 2; fi
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
if [ -z "$nginx_pid" ]; then
  echo "nginx did not start:" >&2
  tail -n 5 "$ng/error.log" >&2
  exit 1
fi
http_base=http://127.0.0.1:$http_port
https_base=https://127.0.0.1:$https_port
echo "nginx serves $http_base and $https_base"

# --- the commands -----------------------------------------------------------
bin=$work/bin
mkdir -p "$bin"
form_targets='doctype=csv&product=35'
form_channels='doctype=csv&serial=0&target=site&account=bench&access=aGFzaA%3D%3D&product=35'
form_jobs="$form_channels&initiator=0"

# A state every data set is due and older than the bodies in.
printf '%s\n' '[SETUP]' 'login=bench;' 'hash=aGFzaA==;' 'target=site;' 'docType=csv;' \
  '[TARGETS]' 'serial=0;' 'lastSync=0;' '[CHANNELS]' 'serial=0;' 'lastSync=0;' \
  '[JOBS]' 'serial=0;' 'lastSync=0;' >"$work/zarv.conf"
chmod 600 "$work/zarv.conf"
cat >"$bin/prepare" <<EOF
#!/bin/sh
# A fresh data directory \$1/zarv holding only zarv.conf: every set is stored.
rm -rf "\$1/zarv" && mkdir -p "\$1/zarv" && cp "$work/zarv.conf" "\$1/zarv/"
EOF
cat >"$bin/curl-3-calls" <<EOF
#!/bin/sh
# The three POSTs of a full sync as three curl calls: BASE DIR
set -e
curl -sS --fail --cacert $ca -o "\$2/zarvTargets.csv" -d '$form_targets' "\$1/targets"
curl -sS --fail --cacert $ca -o "\$2/zarvChannels.csv" -d '$form_channels' "\$1/channels"
curl -sS --fail --cacert $ca -o "\$2/zarvJobs.csv" -d '$form_jobs' "\$1/jobs"
EOF
cat >"$bin/curl-safe" <<EOF
#!/bin/sh
# As curl-3-calls, each answer in a temporary file fsynced and renamed into place.
set -e
get() {
  curl -sS --fail --cacert $ca -o "\$2.tmp" -d "\$3" "\$1"
  sync "\$2.tmp"
  mv -f "\$2.tmp" "\$2"
}
get "\$1/targets" "\$2/zarvTargets.csv" '$form_targets'
get "\$1/channels" "\$2/zarvChannels.csv" '$form_channels'
get "\$1/jobs" "\$2/zarvJobs.csv" '$form_jobs'
EOF
cat >"$bin/curl-o-fsync" <<EOF
#!/bin/sh
# The job list POST into a file, then fsync: BASE FILE
set -e
curl -sS --fail --cacert $ca -o "\$2" -d '$form_jobs' "\$1/jobs"
sync "\$2"
EOF
# curl --next with each transfer's options: BASE DIR
curl_next() {
  echo "curl -sS --fail --cacert $ca -o $2/zarvTargets.csv -d $form_targets $1/targets" \
    "--next --fail --cacert $ca -o $2/zarvChannels.csv -d $form_channels $1/channels" \
    "--next --fail --cacert $ca -o $2/zarvJobs.csv -d $form_jobs $1/jobs"
}

# --- checking and timing ----------------------------------------------------
declare -A median sd state rss
g_names=() g_cmds=() g_dirs=() g_expect=()
# add NAME CMD DIR NAME=FILE...: a command of the next group; after it ran in
# a fresh DIR, DIR/zarv must hold each NAME equal to FILE byte for byte.
# Commands hold no blanks inside their words (hyperfine runs them without a shell).
add() {
  g_names+=("$1") g_cmds+=("$2") g_dirs+=("$3")
  shift 3
  g_expect+=("$*")
}
# Runs command $1 once in a fresh directory $2; "ok", or why it failed.
check_once() {
  local argv rc=0 pair
  read -ra argv <<<"$1"
  sh "$bin/prepare" "$2"
  "${argv[@]}" >"$work/check.out" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "exit status $rc"
    return
  fi
  for pair in $3; do
    if ! cmp -s "$2/zarv/${pair%%=*}" "${pair#*=}"; then
      echo "${pair%%=*} differs from what nginx serves"
      return
    fi
  done
  echo ok
}
# run_group ID WARMUP RUNS: checks each added command once, times those that
# work with hyperfine and keeps median[ID/NAME], sd[ID/NAME] (seconds) and
# state[ID/NAME]. Medians, because other work on the machine makes outliers.
run_group() {
  local id=$1 warm=$2 n=$3 i why args=() key
  echo
  echo "== $id"
  for i in "${!g_names[@]}"; do
    key=$id/${g_names[$i]}
    why=$(check_once "${g_cmds[$i]}" "${g_dirs[$i]}" "${g_expect[$i]}")
    if [ "$why" = ok ]; then
      state[$key]=ok
      args+=(-n "${g_names[$i]}" -p "sh $bin/prepare ${g_dirs[$i]}" "${g_cmds[$i]}")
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
  if [ ${#args[@]} -gt 0 ]; then
    rm -f "$work/$id.csv"
    if hyperfine -N --style basic -w "$warm" -r "$n" --export-csv "$work/$id.csv" "${args[@]}"; then
      local name m s med rest
      while IFS=, read -r name m s med rest; do
        median[$id/$name]=$med
        sd[$id/$name]=$s
      done < <(tail -n +2 "$work/$id.csv")
    else
      echo "FAILED: hyperfine stopped on a failing run in $id"
      for i in "${!g_names[@]}"; do
        [ "${state[$id/${g_names[$i]}]}" = ok ] && state[$id/${g_names[$i]}]="failed (during timing)"
      done
    fi
  fi
  g_names=() g_cmds=() g_dirs=() g_expect=()
}
# Peak RSS in kB of command $1 run once in a fresh directory $2.
peak_rss() {
  local argv
  read -ra argv <<<"$1"
  sh "$bin/prepare" "$2"
  /usr/bin/time -v -o "$work/time.out" "${argv[@]}" >/dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.out"
}

runs_dir=$work/runs
small=("zarvTargets.csv=$www/pvr/targets" "zarvChannels.csv=$www/pvr/channels"
  "zarvJobs.csv=$www/pvr/jobs")
for scheme in http https; do
  if [ $scheme = http ]; then base=$http_base; else base=$https_base; fi
  export ZARV_SERVICE_URL=$base/pvr
  d=$runs_dir/$scheme
  add zarv "$zarv -t -c -j -f -p $d/zarv" "$d/zarv" "${small[@]}"
  add curl-3-calls "sh $bin/curl-3-calls $base/pvr $d/curl3/zarv" "$d/curl3" "${small[@]}"
  add curl-next "$(curl_next "$base/pvr" "$d/next/zarv")" "$d/next" "${small[@]}"
  add curl-safe "sh $bin/curl-safe $base/pvr $d/safe/zarv" "$d/safe" "${small[@]}"
  add floor "$floor $base/pvr $d/floor/zarv" "$d/floor" "${small[@]}"
  run_group "$scheme-full" "$warmup" "$runs"

  add zarv "$zarv -j -f -p $d/zarvj" "$d/zarvj" "zarvJobs.csv=$www/pvr/jobs"
  add curl-o "curl -sS --fail --cacert $ca -o $d/curlo/zarv/zarvJobs.csv -d $form_jobs $base/pvr/jobs" \
    "$d/curlo" "zarvJobs.csv=$www/pvr/jobs"
  run_group "$scheme-jobs" "$warmup" "$runs"
done

export ZARV_SERVICE_URL=$http_base/pvr
rss[help]=$(peak_rss "$zarv -h" "$runs_dir/help")
for s in "${sizes[@]}"; do
  export ZARV_SERVICE_URL=$http_base/m$s
  d=$runs_dir/m$s
  add zarv "$zarv -j -f -p $d/zarv" "$d/zarv" "zarvJobs.csv=$www/m$s/jobs"
  add curl-o-fsync "sh $bin/curl-o-fsync $http_base/m$s $d/curl/zarv/zarvJobs.csv" "$d/curl" \
    "zarvJobs.csv=$www/m$s/jobs"
  run_group "m$s" 1 "$(size_runs "$s")"
  [ "${state[m$s/zarv]}" = ok ] && rss[m$s/zarv]=$(peak_rss "$zarv -j -f -p $d/zarv" "$d/zarv")
  [ "${state[m$s/curl-o-fsync]}" = ok ] &&
    rss[m$s/curl]=$(peak_rss "sh $bin/curl-o-fsync $http_base/m$s $d/curl/zarv/zarvJobs.csv" "$d/curl")
  rm -rf "$d"
done

# --- the tables ---------------------------------------------------------------
ms() { # median ± standard deviation of ID/NAME in milliseconds, or why it failed
  if [ -n "${median[$1]:-}" ]; then
    awk -v m="${median[$1]}" -v s="${sd[$1]}" 'BEGIN { printf "%.1f ± %.1f", m * 1000, s * 1000 }'
  else
    echo "${state[$1]:-failed}"
  fi
}
ratio() { # median of $1 / median of $2, or "-"
  if [ -n "${median[$1]:-}" ] && [ -n "${median[$2]:-}" ]; then
    awk -v a="${median[$1]}" -v b="${median[$2]}" 'BEGIN { printf "%.2f", a / b }'
  else
    echo "-"
  fi
}
goal() { # "<= G (met)" for ratio $1 and goal $2; "<= G" when there is no ratio
  if [ "$1" = - ]; then
    echo "<= $2"
  else
    awk -v r="$1" -v g="$2" 'BEGIN { printf "<= %s (%s)", g, (r <= g ? "met" : "missed") }'
  fi
}
mb() { # kB as MB with one decimal
  if [ -n "$1" ]; then awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; else echo "-"; fi
}

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "# zarv benchmark"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); zarv $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')" \
    "(Release); $(nproc) cores, ${cpu:-unknown CPU}; $(uname -sr);" \
    "$(curl --version | head -n 1 | cut -d' ' -f1-2), $("$nginx" -v 2>&1 | cut -d' ' -f3), $(openssl version | cut -d' ' -f1-2)."
  echo "nginx on loopback, a P-256 certificate of a CA made for the run (trusted through SSL_CERT_FILE);" \
    "bodies of $(stat -c %s "$www/pvr/targets"), $(stat -c %s "$www/pvr/channels") and $(stat -c %s "$www/pvr/jobs") bytes." \
    "hyperfine: $warmup warm-up runs, $runs timed runs (job lists: 1 warm-up, fewer runs); times are medians ± standard deviation."
  echo
  echo "| scheme | zarv command | zarv ms | peer | peer ms | zarv / peer | goal |"
  echo "|---|---|---|---|---|---|---|"
  for scheme in http https; do
    S=${scheme^^}
    for peer in curl-3-calls curl-next curl-safe floor; do
      case $scheme/$peer in
        https/curl-next) g=0.6 ;;
        https/floor) g=1.2 ;;
        http/curl-next) g=1.3 ;;
        *) g= ;;
      esac
      r=$(ratio "$scheme-full/zarv" "$scheme-full/$peer")
      echo "| $S | \`-t -c -j -f\` | $(ms "$scheme-full/zarv") | $peer | $(ms "$scheme-full/$peer") | $r | $([ -n "$g" ] && goal "$r" "$g") |"
    done
    r=$(ratio "$scheme-jobs/zarv" "$scheme-jobs/curl-o")
    echo "| $S | \`-j -f\` | $(ms "$scheme-jobs/zarv") | curl-o | $(ms "$scheme-jobs/curl-o") | $r | |"
  done
  echo
  echo "Peers: curl-3-calls, a shell script of three curl calls; curl-next, one \`curl … --next … --next …\`;" \
    "curl-safe, three curl calls each followed by \`sync FILE\` and \`mv\`; floor, bench/floor.cpp" \
    "(one libcurl handle, temporary file, fsync, rename, and a state file replaced the same way, per answer);" \
    "curl-o, one \`curl -o\` of the job list."
  echo
  echo "Job lists over HTTP: \`zarv -j -f\` against \`curl -o\` followed by \`sync FILE\`; peak RSS from \`/usr/bin/time -v\`;" \
    "\`zarv -h\` peaks at $(mb "${rss[help]:-}") MB."
  echo
  echo "| job list MiB | zarv ms | curl -o + fsync ms | zarv / curl | zarv RSS MB | curl RSS MB | zarv − (zarv -h) MB | goal |"
  echo "|---|---|---|---|---|---|---|---|"
  for s in "${sizes[@]}"; do
    r=$(ratio "m$s/zarv" "m$s/curl-o-fsync")
    z=${rss[m$s/zarv]:-}
    over=-
    [ -n "$z" ] && [ -n "${rss[help]:-}" ] && over=$(mb $((z - rss[help])))
    g=
    if [ "$s" = 300 ]; then
      g="$(goal "$r" 1.1); RSS within 4 MB"
      [ "$over" != - ] && g="$g ($(awk -v o="$over" 'BEGIN { print (o <= 4 ? "met" : "missed") }'))"
    fi
    echo "| $s | $(ms "m$s/zarv") | $(ms "m$s/curl-o-fsync") | $r | $(mb "$z") | $(mb "${rss[m$s/curl]:-}") | $over | $g |"
  done
  if [ "$quick" = 1 ]; then
    echo
    echo "(--quick: fewer runs, no 300 MiB job list.)"
  fi
} >"$out"

echo
cat "$out"
echo
echo "written to $out"
