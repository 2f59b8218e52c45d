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
# information. The sanitizer build uses clang, which compiles the instrumented code in about
# two thirds of GCC's time; GCC's warnings are checked by the release build below, which
# compiles every source, the tests and the benchmarks with it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_BUILD_TESTS=ON \
      -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DZR_WERROR="$werror" "${launcher[@]}"
cmake --build "$build" -j "$jobs"
# The release build and the fuzz build run in the background at low priority while the tests
# run: many tests wait on sockets and timers, and the builds take the cores they leave idle.
# Each build writes its own log, shown after the tests; the run fails when any part fails.
rel="$root/build/check-release"
fuzz_build=$([ "${ZR_SKIP_FUZZ:-0}" != "1" ] && echo 1 || echo 0)
# The release build with its tests and the benchmarks, compiled only (warnings that show with
# optimisation, and the benchmark sources). Nothing of it runs, so it carries no debug
# information, which takes about as long as the optimised code itself.
release_build() {
  cmake -S "$root" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_TESTS=ON \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
        -DZR_BUILD_BENCH=ON -DZR_WERROR=ON "${launcher[@]}" >/dev/null &&
    cmake --build "$rel" -j "$jobs"
}
# The fuzz targets, built with clang and libFuzzer in their own build folder (scripts/fuzz.sh).
fuzz_targets_build() {
  ZR_FUZZ_BUILD_ONLY=1 ZR_FUZZ_CMAKE_ARGS="${ZR_FUZZ_CMAKE_ARGS:-} -DZR_WERROR=$werror" "$root/scripts/fuzz.sh"
}
mkdir -p "$root/build"
rel_log="$root/build/check-release.log" fuzz_log="$root/build/fuzz-build.log"
bg_status="$root/build/background-builds.status"
rm -f "$bg_status"
(
  # Lowest priority first, so that every compiler started below inherits it.
  renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
  rel_rc=0 fuzz_rc=0
  if [ "$werror" = "ON" ]; then release_build >"$rel_log" 2>&1 || rel_rc=$?; fi
  if [ "$fuzz_build" = 1 ]; then fuzz_targets_build >"$fuzz_log" 2>&1 || fuzz_rc=$?; fi
  echo "$rel_rc $fuzz_rc" >"$bg_status"
) </dev/null &
bg=$!

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
tests_rc=0
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") || tests_rc=$?

# The builds go on at full speed once the tests are done.
wait "$bg" || true
read -r rel_rc fuzz_rc <"$bg_status" || { rel_rc=1 fuzz_rc=1; }
if [ "$werror" = "ON" ]; then
  if [ "$rel_rc" -eq 0 ]; then
    tail -n 1 "$rel_log"
    echo "release build with benchmarks: no warnings"
  else
    cat "$rel_log"
    echo "release build with benchmarks: FAILED (log: $rel_log)"
  fi
fi
if [ "$fuzz_build" = 1 ]; then
  if [ "$fuzz_rc" -eq 0 ]; then
    tail -n 1 "$fuzz_log"
    echo "fuzz targets built"
  else
    cat "$fuzz_log"
    echo "fuzz targets: build FAILED (log: $fuzz_log)"
  fi
fi
[ "$tests_rc" -eq 0 ] || echo "tests: FAILED"
[ "$tests_rc" -eq 0 ] && [ "$rel_rc" -eq 0 ] && [ "$fuzz_rc" -eq 0 ] || exit 1

# Each fuzz target run over its corpus and fuzzed for ZR_FUZZ_SECONDS (default 30) seconds;
# targets run in parallel. ZR_SKIP_FUZZ=1 leaves this stage out.
if [ "$fuzz_build" = 1 ]; then
  ZR_FUZZ_CMAKE_ARGS="${ZR_FUZZ_CMAKE_ARGS:-} -DZR_WERROR=$werror" "$root/scripts/fuzz.sh" "${ZR_FUZZ_SECONDS:-30}"
fi
