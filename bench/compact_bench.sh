#!/usr/bin/env bash
# Compaction benchmark: prints, measured in this one run,
#   size ratio   output size / reference size, per database (target <= 1.05)
#   time ratio   compact (verification and flush included) / (cp + sync), largest database of
#                each folder (target <= 1), with the compaction's user and system CPU time
#   peak memory  resident set of that compaction against 48 MB (target <= 1)
# Usage: bench/compact_bench.sh [JETDB] [SHARED_DIR] [BUILT_DIR...]
# SHARED_DIR/bench holds .mdb or .mdb.xz files and a README with reference sizes
# (../shared). Each BUILT_DIR is a folder laid out by bench/build_bench_db.sh
# (e.g. `bench/build_bench_db.sh 1024 /tmp/utd-bench-1g` for the 1 GB database)
# and is measured the same way.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jetdb="${1:-$here/../build/native/tools/jetdb/jetdb}"
shared="${2:-$here/../../shared}"
folders=("$shared" "${@:3}")
[ -x "$jetdb" ] || { echo "compact_bench: no jetdb at $jetdb" >&2; exit 2; }
for f in "${folders[@]}"; do
  [ -d "$f/bench" ] || { echo "compact_bench: no bench databases at $f/bench" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/compact-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
memory_target_mb=48

now() { date +%s.%N; }

# Size ratios of every database of folder $1, then time and memory of its largest.
measure_folder() {
  local bench="$1/bench" largest="" largest_size=0 name out ref size
  # Reference sizes from the README table: | file | format | size | rows | reference size | ...
  reference() { awk -F'|' -v f="$1" '$2 ~ f { gsub(/[ ,]/, "", $6); print $6 }' "$bench/README.md"; }
  echo "database                 output/reference   output bytes   reference bytes"
  for xz in "$bench"/*.mdb*; do
    name="$(basename "$xz" .xz)"
    xz -dcf "$xz" > "$work/$name"
    "$jetdb" compact "$work/$name" "$work/out-$name"
    out=$(stat -c %s "$work/out-$name")
    ref=$(reference "$name")
    printf "%-24s %16.3f %14d %17d\n" "$name" "$(echo "$out / $ref" | bc -l)" "$out" "$ref"
    size=$(stat -c %s "$work/$name")
    rm -f "$work/out-$name"
    if [ "$size" -gt "$largest_size" ]; then
      [ -n "$largest" ] && rm -f "$work/$largest"
      largest="$name"; largest_size=$size
    else
      rm -f "$work/$name"
    fi
  done

  local src="$work/$largest" t0 t1 t2 t3 copy_s compact_s rss_kb user_s sys_s
  # Both measured from a warm cache, each flushed to disk before it ends.
  cat "$src" > /dev/null
  t0=$(now); cp "$src" "$work/copy.mdb"; sync "$work/copy.mdb"; t1=$(now)
  rm -f "$work/copy.mdb"
  t2=$(now); /usr/bin/time -v -o "$work/time.txt" "$jetdb" compact "$src" "$work/out.mdb"; t3=$(now)
  rm -f "$work/out.mdb" "$src"
  copy_s=$(echo "$t1 - $t0" | bc -l)
  compact_s=$(echo "$t3 - $t2" | bc -l)
  rss_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  # CPU time does not depend on how busy the machine is: quote it beside the ratio.
  user_s=$(awk -F: '/User time/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  sys_s=$(awk -F: '/System time/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  printf "time ratio (%s): compact %.2f s / (cp + sync) %.2f s = %.2f\n" \
    "$largest" "$compact_s" "$copy_s" "$(echo "$compact_s / $copy_s" | bc -l)"
  printf "cpu time (%s): user %.2f s, system %.2f s\n" "$largest" "$user_s" "$sys_s"
  printf "peak memory (%s): %.1f MB (%.3f of %d MB)\n" "$largest" "$(echo "$rss_kb / 1024" | bc -l)" \
    "$(echo "$rss_kb / 1024 / $memory_target_mb" | bc -l)" "$memory_target_mb"
}

for f in "${folders[@]}"; do
  echo "== $f"
  measure_folder "$f"
done
