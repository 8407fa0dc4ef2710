#!/usr/bin/env bash
# Builds the Debian package from a release build (build/package, or the
# directory given), checks it with lintian and runs the packaged zarv. As root
# with CI=true it installs the package with apt-get, as a user on a fresh
# machine would; elsewhere it runs the binary unpacked from the package
# instead. Two runs on one commit make the same bytes.
#   bash scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --build dpkg-dev lintian file

# Every time in the package (the changelog's date, the files' and the archive
# members' times) is the commit's: CMake and CPack take SOURCE_DATE_EPOCH.
# Without git, or outside a clone, the newest source file's time.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f -printf '%T@\n' |
      sort -n | tail -n 1 | cut -d. -f1)
  fi
fi
export SOURCE_DATE_EPOCH

build=${1:-build/package}
# Debian's hardening flags; CMake reads no CPPFLAGS, so they go with CXXFLAGS.
# They map the clone's path out of the objects' debug information; the build
# directory's path goes too (the last map wins), because the binary's build
# ID sums that information even after stripping: any BUILD_DIR, any clone
# makes the same bytes.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
CXXFLAGS="$CXXFLAGS -ffile-prefix-map=$(realpath -m "$build")=build"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

# No -Werror: a newer compiler's new warning must not stop a package build.
# The flags are given, not only exported: CMake reads the environment's only
# when it first configures a build directory, and a reused one must not keep
# an older clone's flags.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARV_BUILD_TESTS=OFF -DZARV_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/zarv_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zarv_*.deb)
echo "built $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Recommends\|Suggests\):/  \1:/p'

echo "lintian:"
lintian --info --pedantic --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no errors"

if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
  # --reinstall: a package of the same version left by an earlier run is
  # replaced too.
  (cd "$build" && DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --reinstall "./$(basename "$deb")" >/dev/null)
  echo "installed $deb with apt-get: running /usr/bin/zarv"
  zarv=/usr/bin/zarv
else
  unpacked=$(mktemp -d)
  # Installing is left to root with CI=true, so that a developer's machine
  # keeps its packages.
  echo "not installed (only root with CI=true installs it): running the binary unpacked into $unpacked"
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  zarv=$unpacked/usr/bin/zarv
fi
echo "$ zarv --version"
"$zarv" --version
echo "exit status 0"
