#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a short,
# bounded time on its committed corpus (tests/fuzz/corpus/<target>/), so that
# a regression of any input kept there shows. Exits non-zero on a finding
# (crash, leak, time-out, out of memory); the input that found it is left in
# build/fuzz/findings/.
#
#   QEL_FUZZ_SECONDS  seconds per target (default 8)
#   QEL_FUZZ_JOBS     targets run at once (default 4)
#   QEL_JOBS          build jobs (default: QEL_FUZZ_JOBS)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh

seconds=${QEL_FUZZ_SECONDS:-8}
jobs=${QEL_FUZZ_JOBS:-4}
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${QEL_JOBS:-$jobs}" --target fuzz

findings=$PWD/$build/findings
# Scratch files of the targets in memory when possible: they write one per input.
scratch=/dev/shm
[ -d "$scratch" ] || scratch=${TMPDIR:-/tmp}
work=$(mktemp -d -p "$scratch")
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
export TMPDIR=$work  # the targets' scratch folders go with it

run_one() {
  local target=$1
  local corpus=tests/fuzz/corpus/$target
  mkdir -p "$work/$target"
  # New inputs go to the work folder; the committed corpus is only read.
  if "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 \
      "$work/$target" "$corpus" >"$work/$target.log" 2>&1; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') runs, no finding"
  else
    echo "$target: FINDING"
    grep -E 'ERROR|SUMMARY|Test unit written' "$work/$target.log" || tail -n 30 "$work/$target.log"
    return 1
  fi
}

status=0
pids=()
for src in tests/fuzz/*_fuzz.cpp; do
  target=$(basename "$src" _fuzz.cpp)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_one "$target" &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done
[ "$status" -eq 0 ] && echo "fuzz smoke: no findings" || echo "fuzz smoke: findings in $findings"
exit "$status"
