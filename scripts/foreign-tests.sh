#!/usr/bin/env bash
# The whole test suite on another Debian architecture (arm64, armhf, ...):
# in a chroot of this machine's Debian release for that architecture, made
# with debootstrap where DIR has none yet, whose programs run under
# qemu-user through binfmt_misc. It copies the clone's files to /usr/src/zarv
# there, mounts /proc, /sys, /dev and a /dev/shm of its own, installs what
# the tests need and builds and runs every test as root, without the
# sanitizers: LeakSanitizer stops the world through ptrace, which qemu-user
# lacks, so every sanitized program would fail at its exit. Emulated, it
# takes many times as long as here, which is why CI runs only the demo,
# tests/time64.sh and tests/hook_wait.sh that way. The tests that need what
# qemu-user does not give fail there too; its last lines name each failure
# and the emulation limit that explains it, and it fails when a test fails
# that none explains.
#   bash scripts/foreign-tests.sh ARCH [DIR]
# DIR defaults to /var/tmp/zarv-chroot-ARCH; ZARV_DEBIAN_MIRROR names the
# mirror debootstrap uses (http://deb.debian.org/debian by default).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bash scripts/foreign-tests.sh ARCH [DIR]" >&2; exit 2; }
arch=$1
dir=${2:-/var/tmp/zarv-chroot-$arch}
[ "$(id -u)" -eq 0 ] || { echo "foreign-tests.sh: chroot needs root" >&2; exit 1; }

bash scripts/install-deps.sh --build --host "$arch" debootstrap
cpu=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
if ! grep -qx enabled "/proc/sys/fs/binfmt_misc/qemu-$cpu" 2>/dev/null; then
  echo "foreign-tests.sh: no binfmt_misc handler runs $arch programs (qemu-$cpu);" \
    "register Debian's with: systemctl restart systemd-binfmt, or install binfmt-support" >&2
  exit 1
fi

if [ ! -x "$dir/usr/bin/apt-get" ]; then
  . /etc/os-release
  echo "foreign-tests.sh: making a $VERSION_CODENAME $arch chroot in $dir"
  /usr/sbin/debootstrap --foreign --arch="$arch" --variant=minbase "$VERSION_CODENAME" "$dir" \
    "${ZARV_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
  chroot "$dir" /debootstrap/debootstrap --second-stage
fi

# The clone's files as they are (tracked ones, with their changes); the
# chroot's build directory is kept, so that a second run builds only what
# changed. Not under /root, which is 0700 in a debootstrap chroot: the
# tests that run zarv as uid 65534 must reach it.
# A file whose bytes changed gets the time of this copy, so that make
# rebuilds what depends on it even where its own time is older than the
# kept objects; the others keep theirs.
src=/usr/src/zarv
mkdir -p "$dir$src"
chmod 0755 "$dir$src"
stage=$(mktemp -d "$dir/var/tmp/zarv-sources-XXXXXX")
if git rev-parse --show-toplevel >/dev/null 2>&1; then
  git ls-files -z | tar --null -T - -cf -
else
  tar --exclude=./build -cf - .
fi | tar -xf - -C "$stage"
while IFS= read -r -d '' f; do
  [ -e "$stage/$f" ] || rm -f "$dir$src/$f"
done < <(cd "$dir$src" && find . -path ./build -prune -o ! -type d -print0)
while IFS= read -r -d '' f; do
  if ! cmp -s "$stage/$f" "$dir$src/$f"; then
    mkdir -p "$(dirname "$dir$src/$f")"
    rm -f "$dir$src/$f"
    cp --preserve=mode --no-dereference "$stage/$f" "$dir$src/$f"
  fi
done < <(cd "$stage" && find . ! -type d -print0)
rm -rf "$stage"

mounted=()
release() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" || true; done
}
trap release EXIT
for fs in proc sys dev dev/pts; do
  mountpoint -q "$dir/$fs" && continue
  mount --bind "/$fs" "$dir/$fs"
  mounted+=("$dir/$fs")
done
# A shared-memory file system of its own, as a booted system has (faketime
# keeps its clock there, for any user).
if ! mountpoint -q "$dir/dev/shm"; then
  mount -t tmpfs -o mode=1777,nosuid,nodev zarv-shm "$dir/dev/shm"
  mounted+=("$dir/dev/shm")
fi
echo "foreign-tests.sh: the tests in the $arch chroot"
status=0
chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI="${CI:-}" SRC="$src" bash -c '
  set -e
  cd "$SRC"
  bash scripts/install-deps.sh
  cmake -S . -B build/foreign -DCMAKE_BUILD_TYPE=Debug -DZARV_WERROR=ON >/dev/null
  cmake --build build/foreign -j"$(nproc)"
  rm -f build/foreign/Testing/Temporary/LastTestsFailed.log
  ctest --test-dir build/foreign --output-on-failure -j"$(nproc)"' || status=$?

# What the emulation cannot give the tests: the tests (glob patterns) that
# fail for it, and why. Any other failure fails the run.
ptrace="qemu-user has no ptrace, so strace can neither trace zarv nor inject errors"
exec_errors="under qemu-user posix_spawn does not hand an exec's error back to zarv: the hook's child ends with status 127 instead"
cmdline="/proc/PID/cmdline shows qemu-user's own arguments, not the emulated memory that zarv wipes"
faketime32="a 32-bit system: faketime does not replace the 64-bit time calls of a _TIME_BITS=64 build"
limits=(
  "FileCallTest.*|$ptrace" "CrashRefusalTest.*|$ptrace" "LockTest.NoRunWithoutTheLock|$ptrace"
  "RootRunTest.FailedSwitchTouchesNothing|$ptrace" "RootRaceTest.*|$ptrace"
  "RootChainTest.RepointedAsTheHookStartsNothingOfTheirsRuns|$ptrace" "SwappedDataDirTest.*|$ptrace"
  "Scenarios/CrashTest.*|$ptrace" "Scenarios/CrashStopTest.*|$ptrace"
  "Scenarios/PowerCutTest.*|$ptrace"
  "HooksTest.RunActionScriptLogsWaitStatus|$exec_errors"
  "HooksTest.RunActionScriptRunsPlainCommandsThroughShell|$exec_errors"
  "SyncTest.ActionScriptStatusIsLogged|$exec_errors"
  "PasswordTest.PasswordIsWipedFromTheRunningProcess|$cmdline"
)
if [ "$(dpkg-architecture -a "$arch" -qDEB_HOST_ARCH_BITS 2>/dev/null)" = 32 ]; then
  limits+=(
    "MonitorTest.NagiosSeesEveryStateAsZarvReportsIt|$faketime32"
    "ReliabilityTest.TimesPast2038StayUnsigned|$faketime32"
    "SerialTest.RunsOneIntervalApartAreAlwaysDue|$faketime32"
    "StatusTest.ReportsEachDataSetAndTheWorstState|$faketime32"
    "StatusTest.CommandLineErrorsAreUnknown|$faketime32"
  )
fi
limit_of() {  # TEST: the reason it may fail here, or nothing
  local entry
  for entry in "${limits[@]}"; do
    # shellcheck disable=SC2053
    if [[ $1 == ${entry%%|*} ]]; then
      echo "${entry#*|}"
      return
    fi
  done
}
failed_log=$dir$src/build/foreign/Testing/Temporary/LastTestsFailed.log
unexplained=0
if [ "$status" -ne 0 ]; then
  [ -s "$failed_log" ] || { echo "foreign-tests.sh: the build or ctest failed" >&2; exit 1; }
  echo "foreign-tests.sh: the failures on $arch:"
  while IFS=: read -r _ test; do
    test=${test%%  # GetParam*}
    reason=$(limit_of "$test")
    if [ -n "$reason" ]; then
      echo "  emulation limit: $test ($reason)"
    else
      echo "  FAILED: $test, which no emulation limit explains"
      unexplained=1
    fi
  done <"$failed_log"
fi
if [ "$unexplained" -ne 0 ]; then
  echo "foreign-tests.sh: $arch fails tests that should pass there" >&2
  exit 1
fi
echo "foreign-tests.sh: on $arch every test passes but the emulation limits named"
