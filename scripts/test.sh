#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the whole tree (engine, DSP, displays, program) through CTest;
#  2. the engine and DSP tests again under ThreadSanitizer;
#  3. the fuzz targets over their corpora for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export VELMARO_AUDIO=null QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== build and test"
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300

echo "== ThreadSanitizer: engine and DSP"
"$root/scripts/build.sh" "$root/build-tsan" -DVELMARO_TSAN=ON -DVELMARO_BUILD_APP=OFF -DVELMARO_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure --timeout 600

if [ -x "$root/fuzz/run.sh" ]; then
  echo "== fuzz"
  "$root/fuzz/run.sh" "$root/build-fuzz"
fi
