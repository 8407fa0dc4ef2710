#!/usr/bin/env bash
# Fails when a folder of src/ includes a header from a folder above it, or
# when two modules of one folder include each other (a module: foo.h with
# foo.cpp; tests left out). The chain, top to bottom: front, commands,
# service, config, containers, base. main.cpp sits on top of everything.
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
# "folder/module folder/other" for every include of a module of the same
# folder.
same_folder_includes() {
  local file folder module line target
  for file in "$src"/*/*.h "$src"/*/*.cpp; do
    case $file in *_test.cpp) continue ;; esac
    folder=$(basename "$(dirname "$file")")
    module=$(basename "$file")
    module=${module%.*}
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%\"*}
      [ "${target%%/*}" = "$folder" ] || continue
      target=${target#*/}
      target=${target%.h}
      [ "$target" = "$module" ] || echo "$folder/$module $folder/$target"
    done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
  done | sort -u
}

# The one value type of the containers is recursive (a dictionary holds
# values that hold dictionaries and lists), so the value and each of the two
# containers need each other by design; the two containers do not.
one_type="containers/node_value"
in_one_type() { [[ "$1" == "$one_type" || "$2" == "$one_type" ]]; }

edges=$(same_folder_includes)
while read -r from to; do
  [ -n "$from" ] || continue
  in_one_type "$from" "$to" && continue
  if grep -qx "$to $from" <<<"$edges"; then
    if [[ "$from" < "$to" ]]; then
      echo "$from and $to include each other"
      status=1
    fi
  fi
done <<<"$edges"

# Only the driver says where the log goes: a command or a store that moved
# it would send the entries of what follows it somewhere else.
while IFS= read -r file; do
  case $file in */front/driver.cpp | */base/log.* | *_test.cpp) continue ;; esac
  echo "$file sets the log's destination; only front/driver.cpp may"
  status=1
done < <(grep -rl 'SetLogDirectory(' "$src" || true)
exit $status
