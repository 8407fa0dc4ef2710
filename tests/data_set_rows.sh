#!/usr/bin/env bash
# Fails when code in src/ other than the data sets' rows names one data set:
# by its request type, its section or its data file. Whatever differs from
# one data set to another is a field of its row (base/data_set.h), so that a
# data set added is a row, its file name and its option, and nothing else.
# The unit tests are left out.
set -euo pipefail
src=${1:?usage: data_set_rows.sh SRC_DIR}
names='kRequest(Targets|Channels|Jobs)\b|"(TARGETS|CHANNELS|JOBS)"|k(Targets|Channels|Jobs)FileName\b'
# The rows, the file names and the options; data_set.h declares the types.
allowed='^(base/data_set\.(h|cpp)|base/file_names\.h|front/option_table\.cpp):'
found=$(cd "$src" && grep -rnE "$names" --include='*.h' --include='*.cpp' . |
  sed 's|^\./||' | grep -v '_test\.cpp:' | grep -vE "$allowed" || true)
if [ -n "$found" ]; then
  echo "a data set is named outside its row:"
  echo "$found"
  exit 1
fi
