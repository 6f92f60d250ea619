#!/usr/bin/env bash
# Builds the benchmark in Release mode and runs it: qeldb beside SQLite and
# LMDB, every workload at 10^4, 10^5 and 10^6 records; prints the table.
# Arguments go to qeldb_bench (e.g. --sizes=10000 --seconds=0.5).
# QEL_BENCH_JOBS sets the build's parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=ON -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${QEL_BENCH_JOBS:-4}" --target qeldb_bench >/dev/null
"$build/bench/qeldb_bench" "$@"
