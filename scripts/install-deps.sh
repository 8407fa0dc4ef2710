#!/usr/bin/env bash
# Installs from Debian's packages what building zarv and its tests needs, and
# the further packages named as arguments (for fuzzing, packaging or the
# benchmark). With --build, only what building zarv and the local test
# service needs (the demo, a package): no test tools. With --host ARCH, also
# what cross-building zarv for that Debian architecture needs (Debian's
# cross compiler and that architecture's libraries beside the build
# machine's, by multiarch) and qemu-user to run the result, and without
# --build the libraries the tests link, of that architecture. Quiet and quick
# when everything is present already.
#   bash scripts/install-deps.sh [--build] [--host ARCH] [PACKAGE...]
set -euo pipefail

build_only=false
host=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build_only=true ;;
    --host) host=$2; shift ;;
    *) break ;;
  esac
  shift
done

# Every package is asked for in the build machine's architecture (or in
# ARCH), so that another architecture's copy of a -dev package, which this
# build cannot use, does not count as present.
native=$(dpkg --print-architecture)
[ "$host" != "$native" ] || host=
# What zarv links: its HTTP client and hash, and its own decoders of
# compressed answers.
libraries=(libcurl4-openssl-dev libssl-dev zlib1g-dev libbrotli-dev libzstd-dev)
packages=(
  g++ cmake make pkg-config
  "${libraries[@]}"
  libcpp-httplib-dev
)
if ! $build_only; then
  packages+=(
    libgtest-dev libgmock-dev
    # The HTTPS tests: the system's CA store that libcurl looks in (only
    # recommended by libcurl), and the openssl tool that makes certificates.
    ca-certificates openssl
    util-linux iproute2
    strace faketime
    # The proxy that asks for credentials (BasicAuth) in tests/proxy_test.cpp.
    tinyproxy gdb
    mandoc logrotate bash-completion systemd
    # The metrics file: promtool checks it, node_exporter's textfile
    # collector serves it, curl scrapes that.
    prometheus prometheus-node-exporter curl
    # --status as a monitoring engine runs it and records what it shows.
    nagios4-core
  )
fi
packages+=("$@")
packages=("${packages[@]/%/:$native}")
if [ -n "$host" ]; then
  packages+=("crossbuild-essential-$host:$native" "qemu-user-static:$native" dpkg-dev:"$native")
  # The cross compiler's own libstdc++ is in its directory, not where
  # dpkg-shlibdeps and qemu-user look for the host's.
  packages+=("${libraries[@]/%/:$host}" "libstdc++6:$host")
  # The tests, cross-built: what they link, of that architecture.
  $build_only || packages+=(libgtest-dev:"$host" libgmock-dev:"$host" libcpp-httplib-dev:"$host")
fi

# NAME:ARCH is there when a copy of NAME of that architecture, or of all, is
# installed.
installed() {
  dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "${1%:*}" 2>/dev/null |
    grep -Eqx "installed (${1##*:}|all)"
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
new_architecture=false
if [ -n "$host" ] && ! dpkg --print-foreign-architectures | grep -qx "$host"; then
  new_architecture=true
fi
[ ${#missing[@]} -eq 0 ] && ! $new_architecture && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: cannot install ${missing[*]}: run as root, or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
if $new_architecture; then
  echo "adding the architecture $host"
  $sudo dpkg --add-architecture "$host"
fi
echo "installing: ${missing[*]}"
# env: sudo would not pass the variable on. The lock timeout lets a fresh
# machine's own apt run (unattended upgrades, another install) finish first.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${wait_for_lock[@]}" update -qq
native_missing=()
host_missing=()
for p in "${missing[@]}"; do
  if [ -n "$host" ] && [ "${p##*:}" = "$host" ]; then host_missing+=("$p"); else native_missing+=("$p"); fi
done
install() {  # APT_GET_OPTION... -- PACKAGE...
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "$@" >/dev/null
}
[ ${#native_missing[@]} -eq 0 ] || install "${native_missing[@]}"
# Another architecture's copy of a package must ship the same shared files
# (documentation) as this machine's. Debian 13's libpsl-dev, which
# libcurl4-openssl-dev depends on, does not: its man page differs between
# architectures, and dpkg refuses the second copy. The copies say the same,
# so the other architecture's may replace this machine's; dpkg names each
# file it replaces.
[ ${#host_missing[@]} -eq 0 ] || install -o Dpkg::Options::=--force-overwrite "${host_missing[@]}"
