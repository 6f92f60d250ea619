#!/usr/bin/env bash
# Builds qeldb in Release mode and runs the main job: a host program that
# loads libqeldb.so and works on a database.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qeldb qeldb_host
"$build/qeldb_host" "$@"
