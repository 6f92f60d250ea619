#!/usr/bin/env bash
# Builds qeldb with ThreadSanitizer (build type Tsan, build/tsan) and runs the
# test programs whose tests use threads: lists, engine, road, sql, services,
# blobs, cursors, storage and server. A report of the sanitizer fails the run.
#
#   QEL_JOBS  build jobs and test programs run at once (default: all CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tsan
jobs=${QEL_JOBS:-$(nproc)}
folders=(lists engine road sql services blobs cursors storage server)

# Tests that cannot run under ThreadSanitizer, by name, with the reason.
skips=(
  # The sanitizer stops at an unlock of a mutex the thread does not hold,
  # which these tests do on purpose.
  "ApiMutex.AnUnlockWithoutALockIsHarmless"
  # Threads in a child made by fork(): the sanitizer's runtime is not
  # fork-safe once threads have run, and the child hangs or reports its own
  # state.
  "ExitWithClients.*"
  "StorageRecovery.*Killed*"
  "LockTable.*Fork*"
)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Tsan >/dev/null
cmake --build "$build" -j "$jobs"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0}
export QELDB_TEST_TMP=$PWD/$build/testtmp
mkdir -p "$QELDB_TEST_TMP" "$build/tsan-logs"
filter="-$(IFS=:; echo "${skips[*]}")"

programs=()
for folder in "${folders[@]}"; do
  for src in tests/"$folder"/*_test.cpp; do
    programs+=("$(basename "$src" .cpp)")
  done
done

# One program per line: its name and its result.
run_one() {
  local name=$1 build=$2 filter=$3
  local log="$build/tsan-logs/$name.log"
  if "$build/tests/$name" --gtest_filter="$filter" >"$log" 2>&1; then
    echo "ok      $name"
  else
    echo "FAILED  $name (see $log)"
  fi
}
export -f run_one

start=$(date +%s)
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$filter" |
  tee "$build/tsan-logs/summary.txt"
echo "skipped: ${skips[*]}"
echo "$(wc -l <"$build/tsan-logs/summary.txt") programs in $(($(date +%s) - start)) s"
! grep -q '^FAILED' "$build/tsan-logs/summary.txt"
