#!/usr/bin/env bash
# Builds fragmented benchmark databases with `jetdb create`, so that the
# compaction benchmark runs from a fresh clone: OUT_DIR/bench/NAME.mdb
# (fragmented: rows of two tables grown in turns, a share deleted, long
# values rewritten) and OUT_DIR/reference/NAME.mdb (the same live rows written
# densely: the reference size a compaction should come close to, listed in
# OUT_DIR/bench/README.md as ../shared/bench lists its own). Prints the paths.
# Jet 4 only: the recipe indexes text, which the builder keys for Jet 4 only.
#
# Usage: bench/build_bench_db.sh [SIZE_MB] [OUT_DIR] [JETDB]
#   SIZE_MB  approximate size of each fragmented database (default 100, up to 1024)
#   OUT_DIR  default /tmp/utd-bench-built. With XZ=1 the fragmented files are
#            stored as bench/NAME.mdb.xz, the layout of ../shared/bench, so that
#            `bench/compact_bench.sh JETDB OUT_DIR` runs on them as they are.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
size_mb="${1:-100}"
out="${2:-/tmp/utd-bench-built}"
jetdb="${3:-$here/../build/native/tools/jetdb/jetdb}"
[ -x "$jetdb" ] || jetdb="$here/../build/native/jetdb"
[ -x "$jetdb" ] || { echo "build_bench_db: no jetdb (pass its path as the third argument)" >&2; exit 2; }
case "$size_mb" in ''|*[!0-9]*) echo "build_bench_db: SIZE_MB must be a whole number" >&2; exit 2;; esac
[ "$size_mb" -ge 1 ] && [ "$size_mb" -le 1024 ] || { echo "build_bench_db: SIZE_MB from 1 to 1024" >&2; exit 2; }
recipe="$here/recipes/large_fragmented.json"
# The recipe makes about 20 MB at scale 1.
scale=$(echo "$size_mb / 20" | bc -l)
mkdir -p "$out/bench" "$out/reference"
readme="$out/bench/README.md"
{
  echo "# Fragmented databases built by bench/build_bench_db.sh ($size_mb MB)"
  echo
  echo "| file | format | size | live rows | reference size | reference / size |"
  echo "|---|---|---|---|---|---|"
} > "$readme"
for format in ${FORMATS:-jet4}; do
  name="built_${format}_${size_mb}mb"
  db="$out/bench/$name.mdb"
  dense="$out/reference/$name.mdb"
  rm -f "$db" "$dense" "$db.xz"
  timing=()
  if [ -x /usr/bin/time ]; then timing=(/usr/bin/time -f "%e %M" -o "$out/time.txt"); fi
  rows=$("${timing[@]}" "$jetdb" create "$db" --format "$format" --recipe "$recipe" --scale "$scale" |
         sed -n 's/.* pages, \([0-9]*\) rows.*/\1/p')
  if [ -s "$out/time.txt" ]; then
    read -r secs kb < "$out/time.txt"
    echo "built $name: $(stat -c %s "$db") bytes in $secs s, peak memory $((kb / 1024)) MB" >&2
  fi
  "$jetdb" create "$dense" --format "$format" --recipe "$recipe" --scale "$scale" --unfragmented > /dev/null
  size=$(stat -c %s "$db")
  ref=$(stat -c %s "$dense")
  printf "| %s.mdb | %s | %d | %d | %d | %.2f |\n" "$name" "$format" "$size" "$rows" "$ref" \
    "$(echo "$ref / $size" | bc -l)" >> "$readme"
  if [ "${XZ:-0}" = 1 ]; then xz -0 -T2 "$db"; db="$db.xz"; fi
  echo "$db"
  echo "$dense"
done
