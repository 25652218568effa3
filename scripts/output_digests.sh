#!/usr/bin/env bash
# Prints the sha256 of every output the engine writes from fixed inputs, one
# line per output, so that a change meant to keep behaviour can be proven
# byte-identical: `diff` the lists made before and after it.
#   - `jetdb create` of every recipe (tests/recipes, bench/recipes at scale 0.25),
#     in both formats where the recipe is accepted, fragmented and unfragmented;
#   - `jetdb compact` of each of those, of every corpus file and of every
#     bench database (../shared, skipped with a message when absent).
# An output a command refuses is listed with its exit code instead.
#
# Usage: scripts/output_digests.sh [JETDB] > digests.txt
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jetdb="${1:-$root/build/native/tools/jetdb/jetdb}"
[ -x "$jetdb" ] || { echo "output_digests: no jetdb at $jetdb" >&2; exit 2; }
shared="$root/../shared"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

digest() {  # name file
  printf '%s  %s\n' "$(sha256sum < "$2" | cut -d' ' -f1)" "$1"
}

compact() {  # name src
  local out="$work/compacted.mdb"
  rm -f "$out"
  if "$jetdb" compact "$2" "$out" >/dev/null 2>&1; then
    digest "compact $1" "$out"
  else
    printf 'exit %s  compact %s\n' "$?" "$1"
  fi
}

for recipe in "$root"/tests/recipes/*.json "$root"/bench/recipes/*.json; do
  name=$(basename "$recipe" .json)
  scale=(); case "$recipe" in */bench/*) scale=(--scale 0.25) ;; esac
  for format in jet4 jet3; do
    for shape in fragmented unfragmented; do
      db="$work/$name-$format-$shape.mdb"
      extra=(); [ "$shape" = unfragmented ] && extra=(--unfragmented)
      if "$jetdb" create "$db" --format "$format" --recipe "$recipe" "${scale[@]}" "${extra[@]}" >/dev/null 2>&1; then
        digest "create $name $format $shape" "$db"
        compact "built $name $format $shape" "$db"
      else
        printf 'exit %s  create %s %s %s\n' "$?" "$name" "$format" "$shape"
      fi
      rm -f "$db"
    done
  done
done

if [ -d "$shared/corpus" ]; then
  for db in "$shared"/corpus/*.mdb; do
    compact "corpus $(basename "$db")" "$db"
  done
else
  echo "output_digests: no ../shared/corpus, corpus outputs skipped" >&2
fi

if [ -d "$shared/bench" ] && [ -z "${NO_BENCH:-}" ]; then
  for xz in "$shared"/bench/*.mdb.xz; do
    db="$work/$(basename "$xz" .xz)"
    xz -dc "$xz" > "$db"
    compact "bench $(basename "$db")" "$db"
    rm -f "$db"
  done
fi
