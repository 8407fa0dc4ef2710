#!/usr/bin/env bash
# Checks that a built zarv has the hardening Debian's flags give: a
# position-independent executable, relocations bound at start and then read
# only (full RELRO), the stack protector and _FORTIFY_SOURCE's checked calls.
# Given the build's binary before stripping, it also checks the flags every
# one of zarv's own compile units records in its debug information: -O2 and
# never -O3, -fstack-protector-strong, -fstack-clash-protection, and on x86
# -fcf-protection (the linked binary is not marked for IBT: not every
# object Debian links in is built for it). It reads only the ELF files
# (readelf handles every architecture), so it checks a cross-built binary as
# well as a native one.
#   bash tests/hardening.sh [--arch DEBIAN_ARCH] [--unstripped BUILD_BINARY] BINARY
set -euo pipefail
arch=$(dpkg --print-architecture)
unstripped=
while [ $# -gt 1 ]; do
  case $1 in
    --arch) arch=$2 ;;
    --unstripped) unstripped=$2 ;;
    *) break ;;
  esac
  shift 2
done
binary=$1
command -v readelf >/dev/null || { echo "hardening.sh: readelf (binutils) is not installed" >&2; exit 1; }

failed=0
check() {  # WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then
    echo "  $what: yes"
  else
    echo "  $what: NO" >&2
    failed=1
  fi
}
header=$(readelf --file-header -W "$binary")
dynamic=$(readelf --dynamic -W "$binary")
segments=$(readelf --segments -W "$binary")
imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

check "position-independent executable" \
  grep -Eq '^ +Type: +DYN' <<<"$header"
check "  (marked PIE)" grep -Eq '\(FLAGS_1\).* PIE' <<<"$dynamic"
check "read-only relocations (RELRO)" grep -q 'GNU_RELRO' <<<"$segments"
check "bound at start (BIND_NOW)" \
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic"
check "stack protector" grep -qx '__stack_chk_fail' <<<"$imports"
check "fortified calls (_FORTIFY_SOURCE)" \
  grep -Eq '^__[a-z0-9_]+_chk$' < <(grep -vx '__stack_chk_fail' <<<"$imports")
if [ -n "$unstripped" ]; then
  # The C++ units are zarv's; the C and assembler ones the C library's.
  producers=$(readelf --debug-dump=info "$unstripped" 2>/dev/null |
    sed -n 's/.*DW_AT_producer *: *\(([^)]*): \)\?\(GNU C++.*\)/\2/p')
  every_unit() {  # PATTERN: every unit's flags match; there is a unit
    [ -n "$producers" ] && ! grep -Ev -- "$1" <<<"$producers" >/dev/null
  }
  no_unit() { ! grep -Eq -- "$1" <<<"$producers"; }
  check "built with -O2" every_unit ' -O2( |$)'
  check "  and not -O3" no_unit ' -O3( |$)'
  check "built with -fstack-protector-strong" every_unit ' -fstack-protector-strong( |$)'
  check "built with -fstack-clash-protection" every_unit ' -fstack-clash-protection( |$)'
  case $arch in
    amd64 | i386) check "built with -fcf-protection" every_unit ' -fcf-protection(=full)?( |$)' ;;
  esac
fi
if [ "$failed" -ne 0 ]; then
  echo "hardening.sh: $binary lacks hardening" >&2
  exit 1
fi
