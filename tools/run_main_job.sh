#!/usr/bin/env bash
# Builds qeldb in Release mode and runs the main job: tools/qeldb_host, a host
# that loads libqeldb.so, creates its database through the library and works
# on it.
#   tools/run_main_job.sh [work-folder]     (default: $TMPDIR/qeldb-main-job)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
build=build/release
log=$build/build.log
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target qeldb qeldb_dict qeldb_host; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "the build failed; its whole output is in $log"
  exit 1
fi
work=${1:-${TMPDIR:-/tmp}/qeldb-main-job}
# Each run creates its database anew: what an earlier run made goes.
rm -rf "$work/SHOP" "$work/archives" "$work/dictionary"
mkdir -p "$work/dictionary"
# The dictionary of the tablespace SHOP, which the job hands to the library.
"$build/qeldb_dict" tools/shop.qdd "$work/dictionary"
exec "$build/qeldb_host" "$PWD/$build/libqeldb.so" "$work" "$work/dictionary/SHOP.dbd"
