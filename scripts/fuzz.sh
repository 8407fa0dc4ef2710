#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each one: first
# over its seed corpus in fuzz/corpus (a regression run), then on new inputs
# for a time budget, all targets at once. New inputs go to build/fuzz/corpus,
# crashing inputs of the last run to build/fuzz/crashes; the repository is
# left alone.
# Exits non-zero when any target crashes.
#
#   bash scripts/fuzz.sh [--seconds N] [TARGET...]
#
# TARGET is conf_parser, csv_line, response or url_encode; default all.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds)
      seconds="${2:?--seconds needs a number}"
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set /{/^#/p}' "$0"
      exit 0
      ;;
    *)
      targets+=("$1")
      shift
      ;;
  esac
done
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz.sh: --seconds needs a whole number" >&2; exit 2 ;;
esac
[ ${#targets[@]} -gt 0 ] || targets=(conf_parser csv_line response url_encode)

# clang with the libFuzzer and sanitizer runtimes of its own LLVM release
# (Debian 12's is 14, Debian 13's 19).
bash scripts/install-deps.sh --build clang
llvm=$(clang++ -dumpversion)
bash scripts/install-deps.sh --build "libclang-rt-${llvm%%.*}-dev"

build=build/fuzz
cmake -S . -B "$build" -DZARV_FUZZ=ON -DZARV_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

logs="$build/logs"
# Crashing inputs of an earlier run are dropped: what is there is this run's.
rm -rf "$build/crashes"
mkdir -p "$logs" "$build/crashes"
failed=()

# The parsers report rejected input on standard error; the fuzzing runs
# close it (-close_fd_mask=2), libFuzzer and the sanitizers still report.
for t in "${targets[@]}"; do
  bin="$build/fuzz/${t}_fuzz"
  echo "== $t: seed corpus"
  if ! "$bin" -runs=0 -artifact_prefix="$build/crashes/$t-" "fuzz/corpus/$t" \
    >"$logs/$t.regression" 2>&1; then
    tail -n 40 "$logs/$t.regression"
    failed+=("$t (seed corpus)")
  fi
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
    >"$logs/$t.fuzz" 2>&1 &
  pids+=($!)
done
echo "== fuzzing ${targets[*]} for ${seconds} s"
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.fuzz")
    echo "$t: ${runs:-?} inputs, no crash"
  else
    echo "$t: CRASH"
    tail -n 40 "$logs/$t.fuzz"
    # Run the saved input again with standard error open, for the target's
    # own account of what went wrong.
    for crash in "$build/crashes/$t-"*; do
      [ -f "$crash" ] || continue
      echo "-- $crash"
      "$build/fuzz/${t}_fuzz" "$crash" 2>&1 | tail -n 40 || true
    done
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: crashes in: ${failed[*]} (inputs in $build/crashes)" >&2
  exit 1
fi
echo "fuzz.sh: no crash"
