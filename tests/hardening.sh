#!/usr/bin/env bash
# Checks that a built zarv has the hardening Debian's flags give: a
# position-independent executable, relocations bound at start and then read
# only (full RELRO), the stack protector, _FORTIFY_SOURCE's checked calls,
# and on amd64 control-flow protection's landing pads (the binary is not
# marked for IBT as a whole: not every object Debian links in is built for
# it). It reads the ELF file (readelf handles every architecture), so it
# checks a cross-built binary as well as a native one.
#   bash tests/hardening.sh BINARY [DEBIAN_ARCH]
set -euo pipefail
binary=$1
arch=${2:-$(dpkg --print-architecture)}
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
if [ "$arch" = amd64 ] && [ "$(dpkg --print-architecture)" = amd64 ]; then
  check "control-flow protection (endbr64 landing pads)" \
    grep -q endbr64 < <(objdump --disassemble --no-show-raw-insn "$binary")
fi
if [ "$failed" -ne 0 ]; then
  echo "hardening.sh: $binary lacks hardening" >&2
  exit 1
fi
