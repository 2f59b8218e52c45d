#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build/fuzz (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each over its corpus: the seeds it writes with our
# own writers, the checked-in regression inputs (tests/fuzz/regress/<target>) and what earlier
# runs found (build/fuzz/corpus/<target>), then fuzzes it for a while.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# Default 30 seconds, every target; targets run in parallel, one per core (ZR_FUZZ_JOBS). A crash, a leak, an
# input that runs longer than ZR_FUZZ_TIMEOUT seconds (default 10) or that allocates more than
# ZR_FUZZ_MALLOC_MB (default 2048; resident memory limit ZR_FUZZ_RSS_MB, default 2560) fails
# the run; the crashing input is kept in build/fuzz/findings/<target>/. ZR_FUZZ_BUILD_ONLY=1
# builds the targets and stops (scripts/test.sh builds them while the tests run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
build="$root/build/fuzz"
jobs=${ZR_FUZZ_JOBS:-$(nproc)}
timeout_s=${ZR_FUZZ_TIMEOUT:-10}
malloc_mb=${ZR_FUZZ_MALLOC_MB:-2048}
rss_mb=${ZR_FUZZ_RSS_MB:-2560}

# Line tables only: the findings' stack traces keep their files and lines.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZR_FUZZ_CMAKE_ARGS:-} \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  ${ZR_CCACHE_LAUNCHER:-} \
  -DZR_SANITIZE=ON -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$jobs" --target "$@"
  targets=("$@")
else
  cmake --build "$build" -j "$jobs" --target zr_fuzz_all
  mapfile -t targets < <(cd "$build/fuzz" && ls -1 ./*_fuzz | sed 's|^\./||' | sort)
fi
[ "${ZR_FUZZ_BUILD_ONLY:-0}" = "1" ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
logs="$build/logs"
mkdir -p "$logs"

run_one() {
  local t=$1
  local bin="$build/fuzz/$t" seeds="$build/seeds/$t" corpus="$build/corpus/$t"
  local regress="$root/tests/fuzz/regress/$t" findings="$build/findings/$t"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$findings" "$regress"
  ZR_FUZZ_SEEDS="$seeds" "$bin" >"$logs/$t.seeds.log" 2>&1 || { echo "FAIL $t: seeds"; return 1; }
  local flags=(-timeout="$timeout_s" -rss_limit_mb="$rss_mb" -malloc_limit_mb="$malloc_mb" -max_len=262144
               -artifact_prefix="$findings/" -print_final_stats=1)
  # Every input once: the seeds and the regression cases must pass as they are.
  if ! "$bin" "${flags[@]}" -runs=0 "$seeds" "$regress" >"$logs/$t.replay.log" 2>&1; then
    echo "FAIL $t: replay of seeds and regression inputs (see $logs/$t.replay.log)"
    return 1
  fi
  if ! "$bin" "${flags[@]}" -max_total_time="$seconds" "$corpus" "$seeds" "$regress" >"$logs/$t.log" 2>&1; then
    echo "FAIL $t: finding in $findings (see $logs/$t.log)"
    return 1
  fi
  echo "ok   $t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$') runs"
}
export -f run_one
export build root seconds timeout_s malloc_mb rss_mb logs

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} | tee "$logs/summary.txt" || true
failed=$(grep -c '^FAIL' "$logs/summary.txt" || true)
passed=$(grep -c '^ok' "$logs/summary.txt" || true)
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
