#!/usr/bin/env bash
# Keeps the dependency arrows pointing down: app -> analysis -> engine -> platform.
# Fails when a layer includes a layer above it or a test helper (tests/), or
# when two folders of one layer include each other in both directions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rank() {
  case "$1" in
    platform) echo 0 ;; engine) echo 1 ;; analysis) echo 2 ;; app) echo 3 ;; *) echo -1 ;;
  esac
}

status=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

# One line per include: <file> <from-layer> <from-folder> <to-layer> <to-folder>
while IFS= read -r line; do
  file=${line%%:*}
  target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${line#*:}")
  from_layer=${file%%/*}
  to_layer=${target%%/*}
  from_rank=$(rank "$from_layer")
  to_rank=$(rank "$to_layer")
  if [ "$to_layer" = tests ]; then
    echo "test helper in production code: $file includes $target" >&2
    status=1
  fi
  [ "$to_rank" -ge 0 ] || continue
  if [ "$to_rank" -gt "$from_rank" ]; then
    echo "upward include: $file includes $target" >&2
    status=1
  fi
  if [ "$from_layer" = "$to_layer" ]; then
    rest_from=${file#*/}
    rest_to=${target#*/}
    # A file directly in the layer's root (app/main.cpp) has no folder.
    from_dir=$([ "${rest_from%%/*}" != "$rest_from" ] && echo "${rest_from%%/*}" || echo .)
    to_dir=$([ "${rest_to%%/*}" != "$rest_to" ] && echo "${rest_to%%/*}" || echo .)
    if [ "$from_dir" != "$to_dir" ] && [ "$from_dir" != . ] && [ "$to_dir" != . ]; then
      echo "$from_layer/$from_dir $from_layer/$to_dir $file $target" >>"$edges"
    fi
  fi
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' platform engine analysis app \
           --include='*.h' --include='*.cpp' --include='*.inc' || true)

# Folder pairs that include each other both ways.
while read -r a b file target; do
  if grep -q "^$b $a " "$edges"; then
    back=$(grep -m1 "^$b $a " "$edges" | cut -d' ' -f3-)
    echo "folders include each other: $a <-> $b ($file includes $target; $back)" >&2
    status=1
  fi
done < <(sort -u -k1,2 "$edges" | awk '$1 < $2')

[ $status -eq 0 ] && echo "include arrows: ok"
exit $status
