#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  0. the include arrows (scripts/check_includes.sh);
#  1. the whole tree (engine, DSP, displays, program) through CTest;
#  2. the engine and DSP tests, and the player's threads test, again under
#     ThreadSanitizer;
#  3. the engine, DSP, parser and app core tests under AddressSanitizer and
#     UndefinedBehaviorSanitizer;
#  4. the fuzz targets (built in the same clang build as 3) over their corpora
#     for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export VELMARO_AUDIO=null QT_QPA_PLATFORM=offscreen
jobs=${VELMARO_JOBS:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
# ctest prints "N% tests passed, F tests failed out of T"; the totals of every
# pass make the closing line.
count() {
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
  [ -n "$line" ] || return 0
  local f t
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
}

# Each pass reports its wall time; builds and test runs also their CPU time.
timed() {
  local TIMEFORMAT="   [$1: %0R s wall, CPU %0U s user + %0S s sys]"
  shift
  time "$@"
}
summary=()
pass_start=0
begin() {
  echo "== $1"
  pass_name=$1
  pass_start=$SECONDS
}
end() {
  local line
  line=$(printf '%-58s %4d s' "$pass_name" $((SECONDS - pass_start)))
  echo "   (pass took $((SECONDS - pass_start)) s)"
  summary+=("$line")
}
# Every build of this script fails on a warning (the tree stays warning-free)
# and has line tables only: enough for the sanitizers' reports and
# backtraces, far cheaper than full debug information.
common=(-DVELMARO_DEBUG_INFO=lines -DVELMARO_WERROR=ON)

status=0
begin "include arrows"
"$root/scripts/check_includes.sh" || { status=1; failed=$((failed + 1)); }
end

begin "build and test"
timed build "$root/scripts/build.sh" "$root/build" "${common[@]}" \
  -DVELMARO_BUILD_APP=ON -DVELMARO_BUILD_TESTS=ON -DVELMARO_BUILD_BENCH=ON
timed tests ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300 \
  | tee "$logs/main.log" || status=1
count "$logs/main.log"
end

# Only the test binaries this pass runs are built (not the program itself).
begin "ThreadSanitizer: engine, DSP and the player's threads"
timed build "$root/scripts/build.sh" "$root/build-tsan" "${common[@]}" -DVELMARO_TSAN=ON \
  -DVELMARO_BUILD_APP=ON -DVELMARO_BUILD_TESTS=ON -DVELMARO_BUILD_BENCH=OFF --target velmaro_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  timed tests ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure --timeout 600 \
  | tee "$logs/tsan.log" || status=1
count "$logs/tsan.log"
end

# One clang build with AddressSanitizer and UBSan serves this pass and the
# fuzz targets (VELMARO_FUZZ adds their coverage hooks).
begin "AddressSanitizer and UndefinedBehaviorSanitizer: engine, DSP, parsers and app core"
CC=clang CXX=clang++ timed build "$root/scripts/build.sh" "$root/build-asan" "${common[@]}" \
  -DVELMARO_ASAN=ON -DVELMARO_FUZZ=ON -DVELMARO_BUILD_APP=OFF -DVELMARO_BUILD_TESTS=ON \
  -DVELMARO_BUILD_BENCH=OFF --target velmaro_tests
ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
  timed tests ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --timeout 600 \
  | tee "$logs/asan.log" || status=1
count "$logs/asan.log"
end

if [ -x "$root/fuzz/run.sh" ]; then
  begin "fuzz"
  CC=clang CXX=clang++ timed build "$root/scripts/build.sh" "$root/build-asan" --target velmaro_fuzzers
  timed "fuzz runs" "$root/fuzz/run.sh" "$root/build-asan" || status=1
  end
fi

echo "== time per pass"
printf '   %s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed"
exit $status
