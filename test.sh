#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   ./test.sh              the normal build in build/
#   ./test.sh --sanitize   the address+undefined sanitizer build in build-asan/
# Further arguments go to ctest (e.g. -R twain).
set -euo pipefail
cd "$(dirname "$0")"

build=build
opts=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build=build-asan
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address,undefined -DSUITE_BENCH=OFF)
fi

scripts/setup-deps.sh
scripts/configure.sh "$build" "${opts[@]}"
cmake --build "$build"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
