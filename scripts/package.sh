#!/usr/bin/env bash
# Builds the Debian package from a release build (build/package, or
# build/package-ARCH for another architecture, or the directory given),
# checks it with lintian and the binary's hardening, and runs the packaged
# zarv. As root with CI=true it installs a package of this machine's
# architecture with apt-get, as a user on a fresh machine would; elsewhere,
# and for another architecture, it runs the binary unpacked from the package
# instead, another architecture's under qemu-user. Two runs on one commit
# make the same bytes. With --tests the build directory gets the tests too,
# built and not run (CI's 32-bit build of them); the package is the same.
# Under CI=true every compiler warning is an error, as in every CI build; it
# changes no byte of the package.
#   bash scripts/package.sh [--arch ARCH] [--tests] [BUILD_DIR]
# ARCH is a Debian architecture (amd64, arm64, armhf, ...); the default is
# this machine's. Another one is cross-built with Debian's cross compiler
# and that architecture's libraries installed beside this machine's
# (multiarch), as Debian's own cross builds are: no second system to keep.
set -euo pipefail
cd "$(dirname "$0")/.."
# The package's directories and files get their modes from the build's, as
# dpkg-buildpackage sets it: the same bytes under any umask of the caller.
umask 0022

arch=
tests=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2; shift ;;
    --tests) tests=ON ;;
    *) break ;;
  esac
  shift
done
native=$(dpkg --print-architecture)
arch=${arch:-$native}
# The tests need their libraries and tools, of the architecture built for.
deps=(--build)
[ "$tests" = OFF ] || deps=()
if [ "$arch" = "$native" ]; then
  bash scripts/install-deps.sh "${deps[@]}" dpkg-dev lintian file
  build=${1:-build/package}
  cross=()
else
  bash scripts/install-deps.sh "${deps[@]}" --host "$arch" lintian file
  build=${1:-build/package-$arch}
  # dpkg-buildflags and dpkg-shlibdeps read the host architecture from
  # these, the toolchain file the cross compiler.
  eval "$(dpkg-architecture -a "$arch" -s 2>/dev/null)"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/DebianCross.cmake")
fi

# Every time in the package (the changelog's date, the files' and the archive
# members' times) is the commit's: CMake and CPack take SOURCE_DATE_EPOCH.
# Without git, or outside a clone, the newest source file's time.
commit=
if command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
  commit=$(git rev-parse HEAD)
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ -n "$commit" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f -printf '%T@\n' |
      sort -n | tail -n 1 | cut -d. -f1)
  fi
fi
export SOURCE_DATE_EPOCH

# The version names the commit after the release it builds on: its time, so
# that apt takes a later commit's package as newer, and its hash. A build
# without git names its sources' time and says it knows no commit. Last
# comes the Debian release it is built on, whose libraries it depends on:
# ~deb12 sorts before ~deb13, so that a machine upgraded from Debian 12 to
# 13 takes the 13 build of the same commit over the 12 one.
stamp=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)
if [ -n "$commit" ]; then
  version_build="+$stamp.g${commit:0:12}"
else
  version_build="+$stamp.nogit"
  echo "no git here: the version names no commit, only the sources' time"
fi
release=$(. /etc/os-release && case ${ID:-}:${VERSION_ID:-} in
  debian:[0-9]* | raspbian:[0-9]*) echo "deb${VERSION_ID%%.*}" ;;
esac)
if [ -n "$release" ]; then
  version_build="$version_build~$release"
else
  echo "not a numbered Debian release (/etc/os-release): the version names none"
fi
# Debian's flags for this release and architecture, with all its hardening;
# CMake reads no CPPFLAGS, so they go with CXXFLAGS. Its optimisation level
# is the one used: the Release type adds only -DNDEBUG, not its -O3.
# They map the clone's path out of the objects' debug information; the build
# directory's path goes too (the last map wins), because the binary's build
# ID sums that information even after stripping: any BUILD_DIR, any clone
# makes the same bytes.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# What newer releases' dpkg-buildflags add, wherever this compiler has it
# (-fcf-protection is x86's).
cxx=${DEB_HOST_GNU_TYPE:+$DEB_HOST_GNU_TYPE-}g++
for flag in -fstack-clash-protection -fcf-protection; do
  case " $CXXFLAGS " in *" $flag "*) continue ;; esac
  if "$cxx" -Werror "$flag" -x c++ -c -o /dev/null /dev/null 2>/dev/null; then
    CXXFLAGS="$CXXFLAGS $flag"
  fi
done
CXXFLAGS="$CXXFLAGS -ffile-prefix-map=$(realpath -m "$build")=build"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

# No -Werror but in CI: a newer compiler's new warning must not stop a
# package build. The flags are given, not only exported: CMake reads the
# environment's only when it first configures a build directory, and a
# reused one must not keep an older clone's flags. The tests are listed when
# they run, not when they are built: another architecture's cannot run here.
# The tests are compiled a few files to a compile, as scripts/test.sh does,
# and without debug information: they are not run here.
werror=OFF
[ "${CI:-}" != true ] || werror=ON
cmake -S . -B "$build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DZARV_BUILD_TESTS="$tests" \
  -DZARV_TEST_UNITY="$tests" -DZARV_TEST_DEBUG_INFO=OFF \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DZARV_WERROR="$werror" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DZARV_VERSION_BUILD="$version_build" \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/zarv_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zarv_*.deb)
echo "built $deb"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] ||
  { echo "package.sh: $deb is not of the architecture $arch" >&2; exit 1; }
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Recommends\|Suggests\):/  \1:/p'

# Any tag fails: no error, warning, info or pedantic tag is accepted.
echo "lintian:"
lintian --info --pedantic --fail-on error,warning,info,pedantic "$deb" \
  2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no tags"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
echo "hardening of the packaged binary:"
bash tests/hardening.sh --arch "$arch" --unstripped "$build/zarv" "$unpacked/usr/bin/zarv"

emulator=$(bash scripts/emulator.sh "$arch")
if [ "$arch" = "$native" ] && [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
  # --reinstall: a package of the same version left by an earlier run is
  # replaced too; --allow-downgrades: and one of a later commit, which a
  # machine that built that first has.
  (cd "$build" && DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --reinstall --allow-downgrades \
    "./$(basename "$deb")" >/dev/null)
  echo "installed $deb with apt-get: running /usr/bin/zarv"
  zarv=(/usr/bin/zarv)
elif [ -z "$emulator" ]; then
  # Installing is left to root with CI=true, so that a developer's machine
  # keeps its packages.
  echo "not installed (only root with CI=true installs it): running the binary unpacked into $unpacked"
  zarv=("$unpacked/usr/bin/zarv")
else
  echo "not installed (of another architecture): running the binary unpacked into $unpacked with $emulator"
  read -ra zarv <<<"$emulator"
  zarv+=("$unpacked/usr/bin/zarv")
fi
echo "$ zarv --version"
"${zarv[@]}" --version | tee "$unpacked/version"
# The version the package has, commit and all.
[ "$(head -n 1 "$unpacked/version")" = "zarv $(dpkg-deb --field "$deb" Version)" ] ||
  { echo "package.sh: zarv --version does not give the package's version" >&2; exit 1; }
echo "exit status 0"
