#!/usr/bin/env bash
# Installs the dependencies, builds zarv and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer (warnings are errors), and runs every test:
# as the calling user, then once more as an unprivileged one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
build=$root/build/test
cmake -S . -B "$build" -DZARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZARV_WERROR=ON \
  -DZARV_TEST_PCH=ON -DZARV_TEST_UNITY=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# Many tests mostly wait (for a lock, a hook's deadline, a slow answer): four
# more at a time than there are cores keep the cores busy.
jobs=$(($(nproc) + 4))
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The same tests once more as uid 65534, so that nothing passes only because
# root may do anything. Only tests that need a second real user skip
# themselves there. CI must not lose this pass without notice.
no_unprivileged_run() {
  if [ "${CI:-}" = true ]; then
    echo "test.sh: $1, so the unprivileged run cannot run; CI needs it" >&2
    exit 1
  fi
  echo "test.sh: $1; the unprivileged run is skipped"
  exit 0
}
[ "$(id -u)" -eq 0 ] || no_unprivileged_run "not root"
command -v setpriv >/dev/null || no_unprivileged_run "setpriv is not installed"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# uid 65534 must read the build, the sources the tests read, and pass through
# every directory above them (a clone under /root sits below a 0700
# directory). What is opened up is noted and restored on any exit.
changed_modes=()
changed_paths=()
scratch=
restore() {
  local i
  for ((i = ${#changed_paths[@]} - 1; i >= 0; i--)); do
    chmod "${changed_modes[$i]}" "${changed_paths[$i]}" || true
  done
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap restore EXIT
# A signal ends the script through exit, so that the restore runs then too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
open_up() {  # CHANGE PATH...
  local change=$1 path
  shift
  for path in "$@"; do
    changed_modes+=("$(stat -c %a "$path")")
    changed_paths+=("$path")
    chmod "$change" "$path"
  done
}
# What `chmod a+rX` would change: directories not open to all, files not
# readable by all, programs not executable by all.
not_open=(! -type l \( \( -type d ! -perm -0555 \) -o \( ! -type d ! -perm -0444 \)
  -o \( ! -type d -perm /0111 ! -perm -0111 \) \) -print0)
while IFS= read -r -d '' path; do
  open_up a+rX "$path"
done < <(find "$root" \( -path "$root/.git" -o -path "$root/build" \) -prune -o "${not_open[@]}"
  find "$build" "${not_open[@]}")
dir=$(dirname "$build")
while [ "$dir" != / ]; do
  [ -n "$(find "$dir" -maxdepth 0 -perm -0001)" ] || open_up o+x "$dir"
  dir=$(dirname "$dir")
done
# cmake --install, which the install tests run, notes what it installed here.
touch "$build/install_manifest.txt"
open_up a+w "$build/install_manifest.txt"

as_nobody test -x "$build/zarv" || no_unprivileged_run "$build is out of reach of uid 65534"

# ctest keeps its logs beside the tests; this pass keeps them in a scratch
# directory that includes the build's tests, with the first pass's timings so
# that the long tests start first.
scratch=$(mktemp -d /tmp/zarv-unprivileged-XXXXXX)
printf 'subdirs("%s")\n' "$build" >"$scratch/CTestTestfile.cmake"
mkdir -p "$scratch/Testing/Temporary"
cp "$build/Testing/Temporary/CTestCostData.txt" "$scratch/Testing/Temporary/" 2>/dev/null || true
chown -R 65534:65534 "$scratch"
chmod 0755 "$scratch"
echo "test.sh: the tests again as uid 65534"
as_nobody env HOME=/tmp TMPDIR=/tmp ctest --test-dir "$scratch" --output-on-failure -j"$jobs"
