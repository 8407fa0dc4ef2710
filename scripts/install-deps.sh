#!/usr/bin/env bash
# Installs from Debian's packages what building zarv and its tests needs, and
# the further packages named as arguments (for fuzzing, packaging or the
# benchmark). With --build, only what building zarv and the local test
# service needs (the demo, a package): no test tools. Quiet and quick when
# everything is present already.
#   bash scripts/install-deps.sh [--build] [PACKAGE...]
set -euo pipefail

build_only=false
if [ "${1:-}" = --build ]; then
  build_only=true
  shift
fi

packages=(
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev
  # zarv's own decoders of compressed answers.
  zlib1g-dev libbrotli-dev libzstd-dev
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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: cannot install ${missing[*]}: run as root, or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
# env: sudo would not pass the variable on. The lock timeout lets a fresh
# machine's own apt run (unattended upgrades, another install) finish first.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${wait_for_lock[@]}" update -qq
$sudo env DEBIAN_FRONTEND=noninteractive \
  apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
