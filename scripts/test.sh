#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then the fuzz stage. In CI (CI set) every configuration is built with warnings as errors
# (ZR_WERROR=ON also does it here), and the release build with the benchmarks is compiled too,
# so that a warning in any of them fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/test"
jobs=$(nproc)
werror=${ZR_WERROR:-$([ -n "${CI:-}" ] && echo ON || echo OFF)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the tree hash relative to it, so clones in other folders share the cache.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}
  # The compiler's own dependency list stands in for a second preprocessor run on a miss.
  export CCACHE_DEPEND=true
fi
export ZR_CCACHE_LAUNCHER="${launcher[*]}"
# Line tables are enough for the sanitizers' reports and cost less to build than full debug
# information.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_BUILD_TESTS=ON \
      -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DZR_WERROR="$werror" "${launcher[@]}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")

# The release build with its tests and the benchmarks, compiled only (warnings that show with
# optimisation, and the benchmark sources). Nothing of it runs, so it carries no debug
# information, which takes about as long as the optimised code itself.
if [ "$werror" = "ON" ]; then
  rel="$root/build/check-release"
  cmake -S "$root" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_TESTS=ON \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
        -DZR_BUILD_BENCH=ON -DZR_WERROR=ON "${launcher[@]}" >/dev/null
  cmake --build "$rel" -j "$jobs"
  echo "release build with benchmarks: no warnings"
fi

# The fuzz targets, built with clang and libFuzzer in their own build folder, each run over its
# corpus and fuzzed for ZR_FUZZ_SECONDS (default 30) seconds; targets run in parallel.
# ZR_SKIP_FUZZ=1 leaves this stage out.
if [ "${ZR_SKIP_FUZZ:-0}" != "1" ]; then
  ZR_FUZZ_CMAKE_ARGS="${ZR_FUZZ_CMAKE_ARGS:-} -DZR_WERROR=$werror" "$root/scripts/fuzz.sh" "${ZR_FUZZ_SECONDS:-30}"
fi
