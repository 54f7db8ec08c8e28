#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it. Arguments go to
# the player (an audio file or a play list).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DVELMARO_BUILD_TESTS=OFF -DVELMARO_BUILD_BENCH=OFF
exec "$root/build/bin/velmaro" "$@"
