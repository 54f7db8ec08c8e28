#!/usr/bin/env bash
# Keeps the dependency arrows pointing down: app -> analysis -> engine -> platform.
# Fails when a layer includes a layer above it or a test helper (tests/), or
# when two folders of one layer include each other in both directions.
# One awk pass over every include line: a process per line costs minutes on a
# loaded two-core machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

{ grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' platform engine analysis app \
    --include='*.h' --include='*.cpp' --include='*.inc' || true; } | awk '
function rank(layer) {
  if (layer == "platform") return 0
  if (layer == "engine") return 1
  if (layer == "analysis") return 2
  if (layer == "app") return 3
  return -1
}
function first(path) { return index(path, "/") ? substr(path, 1, index(path, "/") - 1) : path }
# The folder below the layer; a file directly in the layer root (app/main.cpp) has none.
function folder(path,   rest) {
  rest = substr(path, index(path, "/") + 1)
  return index(rest, "/") ? substr(rest, 1, index(rest, "/") - 1) : "."
}
{
  file = substr($0, 1, index($0, ":") - 1)
  text = substr($0, index($0, ":") + 1)
  if (!match(text, /#[[:space:]]*include[[:space:]]*"[^"]+"/)) next
  target = substr(text, RSTART, RLENGTH)
  target = substr(target, index(target, "\"") + 1)
  target = substr(target, 1, length(target) - 1)
  from_layer = first(file)
  to_layer = first(target)
  if (to_layer == "tests") {
    print "test helper in production code: " file " includes " target > "/dev/stderr"
    status = 1
  }
  if (rank(to_layer) < 0) next
  if (rank(to_layer) > rank(from_layer)) {
    print "upward include: " file " includes " target > "/dev/stderr"
    status = 1
  }
  if (from_layer == to_layer) {
    a = from_layer "/" folder(file)
    b = to_layer "/" folder(target)
    if (a != b && folder(file) != "." && folder(target) != "." && !((a, b) in edge)) {
      edge[a, b] = file " includes " target
      pairs[++n] = a SUBSEP b
    }
  }
}
END {
  # Folder pairs that include each other both ways.
  for (i = 1; i <= n; i++) {
    split(pairs[i], p, SUBSEP)
    if (p[1] < p[2] && (p[2], p[1]) in edge) {
      print "folders include each other: " p[1] " <-> " p[2] " (" edge[p[1], p[2]] "; " \
        edge[p[2], p[1]] ")" > "/dev/stderr"
      status = 1
    }
  }
  if (status == 0) print "include arrows: ok"
  exit status
}'
