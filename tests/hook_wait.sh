#!/usr/bin/env bash
# zarv sleeps while it waits for a hook: through the hook's deadline and
# through the grace between SIGTERM and SIGKILL for a hook that ignores
# SIGTERM. A wait that polls with a zero timeout (a 64-bit time read as a
# 32-bit one) keeps a core busy instead, so the CPU time zarv spends in
# each wait is held against the wall time that passed: once for a hook
# past its deadline, once for a zarv asked to stop while it waits. Another architecture's zarv runs under
# qemu-user.
#   bash tests/hook_wait.sh [--arch ARCH] TEST_SERVICE ZARV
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

work=$(mktemp -d "${TMPDIR:-/tmp}/zarv-hook-wait-XXXXXX")
service_pid=
zarv_pid=
finish() {
  local pid
  for pid in $zarv_pid $service_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # What is left of a hook that zarv did not stop.
  [ ! -s "$work/data/zarv/hook" ] || kill -KILL "-$(cat "$work/data/zarv/hook")" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

mkdir "$work/service"
cp "$here/demo/"*.body "$work/service/"
"$service_binary" --dir "$work/service" --port-file "$work/port" --exit-with-parent &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "hook_wait.sh: the test service did not start" >&2; exit 1; }
export ZARV_SERVICE_URL="http://127.0.0.1:$(cat "$work/port")/pvr"
# zarv's timeouts are its own: none from the caller's environment.
unset ZARV_HOOK_TIMEOUT

clock_ticks=$(getconf CLK_TCK)
# The CPU time (user and system) of process PID so far, in clock ticks.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat") || return 1
  set -- ${stat##*) }
  echo $((${12} + ${13}))
}
now_ticks() {
  local up
  read -r up _ </proc/uptime
  up=${up/./}
  echo $((10#$up * clock_ticks / 100))
}
failed=0
# watch WHAT: zarv's CPU time over the next 1.5 s of wall time, which must
# be below a quarter of it.
watch() {
  local cpu0 wall0 cpu1 wall1
  cpu0=$(cpu_ticks "$zarv_pid") && wall0=$(now_ticks)
  sleep 1.5
  if ! cpu1=$(cpu_ticks "$zarv_pid"); then
    echo "  FAILED: $1: zarv ended before the wait had lasted 1.5 s" >&2
    failed=1
    return
  fi
  wall1=$(now_ticks)
  local cpu=$((cpu1 - cpu0)) wall=$((wall1 - wall0))
  if [ $((cpu * 4)) -lt "$wall" ]; then
    echo "  ok: $1: $cpu of $wall clock ticks on the CPU"
  else
    echo "  FAILED: $1: zarv was on the CPU for $cpu of $wall clock ticks" >&2
    failed=1
  fi
}
# until_there FILE [PATTERN]: waits (60 s at most) for FILE, with PATTERN.
until_there() {
  local _
  for _ in $(seq 600); do
    [ -s "$1" ] && grep -qF -- "${2:-}" "$1" && return 0
    sleep 0.1
  done
  echo "hook_wait.sh: no ${2:+\"$2\" in }$1" >&2
  return 1
}

# The hook, and its sleep, ignore SIGTERM: SIGKILL ends them at the end of
# the grace. Its output goes nowhere, so that nothing of it holds zarv's.
hook='#!/bin/sh
exec >/dev/null 2>&1
trap "" TERM
echo $$ > "${0%/*}/hook"
exec sleep 60
'
# A run's hook, with a deadline of TIMEOUT.
start_zarv() {  # TIMEOUT
  rm -rf "$work/data"
  mkdir "$work/data"
  $emulator "$zarv_binary" -s --login demo --passwd demo-password --target www.zarv.example \
    -p "$work/data" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  printf '%s' "$hook" >"$work/data/zarv/JOBS.action"
  chmod 0755 "$work/data/zarv/JOBS.action"
  env ZARV_HOOK_TIMEOUT="$1" $emulator "$zarv_binary" -j -p "$work/data" >"$work/out" 2>&1 &
  zarv_pid=$!
  until_there "$work/data/zarv/hook"
}
end_zarv() {  # WANTED_STATUS
  local status=0
  wait "$zarv_pid" || status=$?
  zarv_pid=
  if [ "$status" -ne "$1" ] || ! grep -qF "Info: calling JOBS.action returned 9" "$work/data/zarv/zarv.log"; then
    echo "  FAILED: zarv did not end the hook with SIGKILL and exit with status $1 (it gave $status):" >&2
    cat "$work/data/zarv/zarv.log" "$work/out" >&2
    failed=1
  fi
}

echo "hook_wait.sh: $arch zarv${emulator:+ under $emulator}, a hook that ignores SIGTERM and runs past its deadline"
start_zarv 2
watch "the wait for the hook's deadline"
until_there "$work/data/zarv/zarv.log" "did not end within 2 s"
watch "the grace after SIGTERM"
end_zarv 0

# The wait lets the stop signals in: zarv stopped while it waits stops the
# hook as at its deadline, and ends by that signal.
echo "hook_wait.sh: zarv stopped while it waits for the hook"
start_zarv 30
watch "the wait for the hook"
kill -TERM "$zarv_pid"
stopped_at=$SECONDS
sleep 0.5
watch "the grace after SIGTERM"
end_zarv 143
if [ $((SECONDS - stopped_at)) -gt 15 ]; then
  echo "  FAILED: zarv took $((SECONDS - stopped_at)) s to end after SIGTERM" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "hook_wait.sh: zarv does not wait for a hook as it should" >&2
  exit 1
fi
echo "hook_wait.sh: zarv sleeps while it waits for a hook"
