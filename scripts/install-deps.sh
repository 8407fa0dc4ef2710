#!/usr/bin/env bash
# Installs what building and testing zarv needs from Debian's packages, and
# the further packages named as arguments (for fuzzing, packaging or the
# benchmark). Quiet and quick when everything is present already.
#   bash scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  libcpp-httplib-dev openssl
  util-linux
  strace faketime
  mandoc logrotate bash-completion systemd
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
