#!/usr/bin/env bash
# Fails when a folder of src/ includes a header from a folder above it. The
# chain, top to bottom: front, commands, service, config, containers, base.
# main.cpp sits on top of everything.
set -euo pipefail
src=${1:?usage: layering.sh SRC_DIR}
layers=(base containers config service commands front)

rank() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo -1
}

status=0
for file in "$src"/*/*.h "$src"/*/*.cpp; do
  folder=$(basename "$(dirname "$file")")
  own=$(rank "$folder")
  if [ "$own" -lt 0 ]; then
    echo "$file: folder $folder is not in the layer chain"
    status=1
    continue
  fi
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%/*}
    other=$(rank "$target")
    if [ "$other" -gt "$own" ]; then
      echo "$file: $folder includes $line from $target, a layer above it"
      status=1
    fi
  done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
done
exit $status
