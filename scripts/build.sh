#!/usr/bin/env bash
# build.sh [-j N] <build-dir> [cmake options...] [--target <target>...]:
# configures (once) and builds everything, or only the given targets.
# Jobs: -j N, else $VELMARO_JOBS, else one per core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELMARO_JOBS:-$(nproc)}
if [ "${1:-}" = "-j" ]; then
  jobs=$2; shift 2
fi
dir=$1; shift
options=()
targets=()
while (($#)); do
  if [ "$1" = "--target" ]; then
    targets+=(--target "$2"); shift 2
  else
    options+=("$1"); shift
  fi
done
cmake -S "$root" -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
