#!/usr/bin/env bash
# Prints the qemu-user command that runs programs of the Debian architecture
# ARCH on this machine, with that architecture's multiarch libraries; nothing
# for the machine's own architecture. It is named explicitly, so that no
# binfmt_misc registration is needed (CI has none).
#   bash scripts/emulator.sh ARCH
set -euo pipefail
arch=$1
[ "$arch" != "$(dpkg --print-architecture)" ] || exit 0
cpu=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
echo "qemu-$cpu-static -L /"
