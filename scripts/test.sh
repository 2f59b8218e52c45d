#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/test"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
# The fuzz targets, built with clang and libFuzzer in their own build folder, each run over its
# corpus and fuzzed for ZR_FUZZ_SECONDS (default 30) seconds; targets run in parallel.
# ZR_SKIP_FUZZ=1 leaves this stage out.
if [ "${ZR_SKIP_FUZZ:-0}" != "1" ]; then
  "$root/scripts/fuzz.sh" "${ZR_FUZZ_SECONDS:-30}"
fi
