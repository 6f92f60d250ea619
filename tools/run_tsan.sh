#!/usr/bin/env bash
# Builds qeldb with ThreadSanitizer (build type Tsan, build/tsan) and runs the
# test programs whose tests use threads: those of the server's core, engine,
# services and exports, of SQL, storage and platform, and the archive's chunk
# compression. A report of the sanitizer (or a failed test) fails the run;
# each program's output is in build/tsan/tsan-logs.
#
#   QEL_JOBS  build jobs and test programs run at once (default: all CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tsan
jobs=${QEL_JOBS:-$(nproc)}
folders=(server/core server/engine server/services server/exports QelCliStl/sql storage platform)
# Programs of those folders whose tests start no threads of their own.
unthreaded=(DataLink_test DataLinkSession_test InfoExports_test RecordLocks_test)
# Threaded programs of other folders, by name.
others=(ChunkPacker_test)

# Tests that cannot run under ThreadSanitizer, by name, with the reason.
# (The installed-host test is a ctest of its own, not run here: its host is
# built without the sanitizer, which cannot load an instrumented library.)
skips=(
  # Unlocks the mutex once more than it holds it, on purpose (EPERM): the
  # sanitizer stops at an unlock of an unlocked mutex.
  "NamedMutexTest.RecursiveForItsHolderOnly"
  # A thread ends holding the robust mutex and the next locker gets it
  # abandoned; the sanitizer keeps it held by the dead thread (double lock).
  "NamedMutexTest.ThreadThatEndsHoldingItAbandonsIt"
  # Start threads in a child forked from a process with threads, which the
  # sanitizer's runtime refuses.
  "WorkerThread.ForkedChildRunsWorkOfItsOwn"
  "WorkerThread.ExitDoesNotWaitForeverForWorkThatNeverEnds"
  # Counts the threads of the whole process, which the sanitizer's own
  # threads and, at its pace, the ends of earlier tests' threads change.
  "WorkerThread.UnloadEndsTheLibrarysThreads"
)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Tsan >/dev/null
cmake --build "$build" -j "$jobs"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QELDB_TEST_TMP=$PWD/$build/testtmp
mkdir -p "$QELDB_TEST_TMP" "$build/tsan-logs"
filter="-$(IFS=:; echo "${skips[*]}")"

programs=()
for folder in "${folders[@]}"; do
  for src in tests/"$folder"/*_test.cpp; do
    name=$(basename "$src" .cpp)
    [[ " ${unthreaded[*]} " == *" $name "* ]] || programs+=("$name")
  done
done
programs+=("${others[@]}")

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
