#!/usr/bin/env bash
# run.sh <build-dir>: builds the fuzz targets with clang and runs each over its
# corpus (fuzz/corpus/<name>/) for a bounded time. A build folder that already
# holds the AddressSanitizer test build (scripts/test.sh passes it) only gains
# the fuzz targets; a new one builds nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "$1")  # the runs below change folder
seconds=${VELMARO_FUZZ_SECONDS:-15}
ls "$root"/fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
options=(-DVELMARO_FUZZ=ON -DVELMARO_BUILD_APP=OFF -DVELMARO_BUILD_BENCH=OFF)
[ -f "$dir/CMakeCache.txt" ] || options+=(-DVELMARO_BUILD_TESTS=OFF)
CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" "${options[@]}" --target velmaro_fuzzers
mkdir -p "$root/build-fuzz-artifacts"
for src in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$root/fuzz/corpus/$name"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $name (${seconds}s)"
  log="$work.log"
  if (cd "$work" && "$dir/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 -artifact_prefix="$root/build-fuzz-artifacts/$name-" "$work" >"$log" 2>&1); then
    tail -1 "$log"
    rm -rf "$work" "$log"
  else
    tail -50 "$log"
    echo "!! $name failed; the input that did it is in $root/build-fuzz-artifacts/"
    rm -rf "$work" "$log"
    exit 1
  fi
done
