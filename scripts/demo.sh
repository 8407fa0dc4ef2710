#!/usr/bin/env bash
# zarv's main job, end to end, against the bundled local test service:
# build, start the service with sample data sets, register (zarv -s), sync
# (zarv -t -c -j) with sample action hooks, show zarv -i and the files, stop.
# Everything happens in a temporary directory (or in ZARV_DEMO_DIR, if set),
# which is kept afterwards so that it can be looked at; the last line says
# where it is. With --zarv, the demo runs that zarv binary instead of the one
# it builds, and with --arch, a binary of that Debian architecture under
# qemu-user (bash scripts/package.sh --arch ARCH cross-builds one); the
# service is always this machine's own; --service names a built one
# (BUILD/tests/zarv_test_service), which is then not built again.
#   bash scripts/demo.sh [--arch ARCH] [--zarv BINARY] [--service BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

arch=
zarv_binary=
service_binary=
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2 ;;
    --zarv) zarv_binary=$(realpath "$2") ;;
    --service) service_binary=$(realpath "$2") ;;
    *) echo "usage: bash scripts/demo.sh [--arch ARCH] [--zarv BINARY] [--service BINARY]" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -n "$arch" ] && [ -z "$zarv_binary" ]; then
  echo "demo.sh: --arch runs a binary of that architecture: name it with --zarv" >&2
  exit 2
fi

bash scripts/install-deps.sh --build ${arch:+--host "$arch"}
build=build/demo
targets=()
[ -n "$zarv_binary" ] || targets+=(zarv)
[ -n "$service_binary" ] || targets+=(zarv_test_service)
if [ ${#targets[@]} -gt 0 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARV_BUILD_TESTS=OFF \
    -DZARV_BUILD_TEST_SERVICE=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
fi
zarv_binary=${zarv_binary:-$root/$build/zarv}
service_binary=${service_binary:-$root/$build/tests/zarv_test_service}
read -ra zarv <<<"$([ -z "$arch" ] || bash scripts/emulator.sh "$arch") $zarv_binary"

work=${ZARV_DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/zarv-demo-XXXXXX")}
mkdir -p "$work/service"
cp tests/demo/*.body "$work/service/"

service_pid=
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  echo
  echo "the demo's files are kept in $work (remove them with: rm -rf $work)"
}
trap stop_service EXIT

"$service_binary" --dir "$work/service" --port-file "$work/port" --exit-with-parent &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the test service did not start" >&2; exit 1; }
export ZARV_SERVICE_URL="http://127.0.0.1:$(cat "$work/port")/pvr"

step() { printf '\n$ %s\n' "$*"; }

echo "working in $work (service at $ZARV_SERVICE_URL)"
[ ${#zarv[@]} -eq 1 ] || echo "zarv runs as: ${zarv[*]}"
step zarv -s --login demo --passwd demo-password --target www.zarv.example -p "$work"
"${zarv[@]}" -s --login demo --passwd demo-password --target www.zarv.example -p "$work"
echo "exit status $?"

for set in TARGETS CHANNELS JOBS; do
  install -m 0755 dist/examples/action.sh "$work/zarv/$set.action"
done

step zarv -t -c -j -p "$work"
"${zarv[@]}" -t -c -j -p "$work"
echo "exit status $?"

step zarv -i -p "$work"
"${zarv[@]}" -i -p "$work"

echo
echo "# the job list again at once: not due yet, so nothing is sent (exit status 104)"
step zarv -j -p "$work"
set +e
"${zarv[@]}" -j -p "$work"
echo "exit status $?"
set -e

step ls -l "$work/zarv"
ls -l "$work/zarv"
step cat "$work/zarv/zarv.log"
cat "$work/zarv/zarv.log"
step cat "$work/zarv/zarvJobs.csv"
cat "$work/zarv/zarvJobs.csv"
