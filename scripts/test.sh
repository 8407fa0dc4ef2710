#!/usr/bin/env bash
# Installs the dependencies, builds zarv and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/test
cmake -S . -B "$build" -DZARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The same tests once more as an unprivileged user, so that nothing passes
# only because root may do anything. Only tests that need a second real user
# skip themselves there.
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod -R a+rX "$build" "$PWD/tests" "$PWD/dist" "$PWD/README.md" "$PWD/src"
  # On a CI machine the checkout may sit below directories only root may
  # enter; let everyone pass through them (not read them).
  if [ "${CI:-}" = true ]; then
    dir=$PWD
    while [ "$dir" != / ]; do
      chmod o+x "$dir"
      dir=$(dirname "$dir")
    done
  fi
  # cmake --install, which the install tests run, notes what it installed here.
  touch "$build/install_manifest.txt"
  chmod a+w "$build/install_manifest.txt"
  if as_nobody test -x "$build/zarv"; then
    for t in "$build/zarv_unit_tests" "$build/tests/zarv_e2e_tests"; do
      as_nobody env HOME=/tmp TMPDIR=/tmp "$t" --gtest_brief=1
    done
  else
    echo "test.sh: $build is out of reach of uid 65534 here; the unprivileged run is skipped"
  fi
fi
