#!/usr/bin/env bash
# Builds qeldb with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the whole test suite in parallel. It also builds the fuzz targets with clang
# and runs each briefly (tools/run_fuzz_smoke.sh), and runs the threaded test
# programs under ThreadSanitizer (tools/run_tsan.sh).
#
#   QEL_JOBS  build jobs and tests run at once (default: all CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
# Unformatted code fails the test command before anything is built.
bash tools/check_format.sh
build=build/sanitize
jobs=${QEL_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

# A short bounded run of every fuzz target on its corpus, so a regression of a
# fixed crash shows (the long runs are done by hand).
bash tools/run_fuzz_smoke.sh

# The threaded test programs again under ThreadSanitizer, which sees the
# races the address sanitizer cannot (tools/run_tsan.sh; a few minutes).
bash tools/run_tsan.sh
