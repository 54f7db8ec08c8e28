#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  0. the include arrows (scripts/check_includes.sh);
#  1. the whole tree (engine, DSP, displays, program) through CTest;
#  2. the engine and DSP tests again under ThreadSanitizer;
#  3. the fuzz targets over their corpora for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export VELMARO_AUDIO=null QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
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

status=0
echo "== include arrows"
"$root/scripts/check_includes.sh" || { status=1; failed=$((failed + 1)); }

echo "== build and test"
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300 | tee "$logs/main.log" || status=1
count "$logs/main.log"

echo "== ThreadSanitizer: engine and DSP"
"$root/scripts/build.sh" "$root/build-tsan" -DVELMARO_TSAN=ON -DVELMARO_BUILD_APP=OFF -DVELMARO_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure --timeout 600 | tee "$logs/tsan.log" || status=1
count "$logs/tsan.log"

if [ -x "$root/fuzz/run.sh" ]; then
  echo "== fuzz"
  "$root/fuzz/run.sh" "$root/build-fuzz" || status=1
fi

echo "tests: $passed passed, $failed failed"
exit $status
