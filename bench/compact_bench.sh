#!/usr/bin/env bash
# Compaction benchmark: prints, measured in this one run,
#   size ratio   output size / reference size, per ../shared/bench database (target <= 1.05)
#   time ratio   compact (verification and flush included) / (cp + sync), largest database (target <= 2)
#   peak memory  resident set of the compaction of the largest database (target < 256 MB)
# Usage: bench/compact_bench.sh [JETDB] [SHARED_DIR]
# SHARED_DIR/bench holds .mdb or .mdb.xz files and a README with reference sizes
# (../shared, or a folder laid out by bench/build_bench_db.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jetdb="${1:-$here/../build/native/tools/jetdb/jetdb}"
shared="${2:-$here/../../shared}"
bench="$shared/bench"
[ -x "$jetdb" ] || { echo "compact_bench: no jetdb at $jetdb" >&2; exit 2; }
[ -d "$bench" ] || { echo "compact_bench: no bench databases at $bench" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/compact-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Reference sizes from the bench README table: | file | format | size | rows | reference size | ...
reference() {
  awk -F'|' -v f="$1" '$2 ~ f { gsub(/[ ,]/, "", $6); print $6 }' "$bench/README.md"
}

now() { date +%s.%N; }
largest=""
largest_size=0
echo "database                 output/reference   output bytes   reference bytes"
for xz in "$bench"/*.mdb*; do
  name="$(basename "$xz" .xz)"
  xz -dcf "$xz" > "$work/$name"
  "$jetdb" compact "$work/$name" "$work/out-$name"
  out=$(stat -c %s "$work/out-$name")
  ref=$(reference "$name")
  printf "%-24s %16.3f %14d %17d\n" "$name" "$(echo "$out / $ref" | bc -l)" "$out" "$ref"
  size=$(stat -c %s "$work/$name")
  if [ "$size" -gt "$largest_size" ]; then largest="$name"; largest_size=$size; fi
  rm -f "$work/out-$name"
done

src="$work/$largest"
# Both measured from a warm cache, each flushed to disk before it ends.
cat "$src" > /dev/null
t0=$(now); cp "$src" "$work/copy.mdb"; sync "$work/copy.mdb"; t1=$(now)
rm -f "$work/copy.mdb"
t2=$(now); /usr/bin/time -v -o "$work/time.txt" "$jetdb" compact "$src" "$work/out.mdb"; t3=$(now)
copy_s=$(echo "$t1 - $t0" | bc -l)
compact_s=$(echo "$t3 - $t2" | bc -l)
rss_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
# CPU time does not depend on how busy the machine is: quote it beside the ratio.
user_s=$(awk -F: '/User time/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
sys_s=$(awk -F: '/System time/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
printf "time ratio (%s): compact %.2f s / (cp + sync) %.2f s = %.2f\n" \
  "$largest" "$compact_s" "$copy_s" "$(echo "$compact_s / $copy_s" | bc -l)"
printf "cpu time (%s): user %.2f s, system %.2f s\n" "$largest" "$user_s" "$sys_s"
printf "peak memory (%s): %.1f MB (%.3f of 256 MB)\n" \
  "$largest" "$(echo "$rss_kb / 1024" | bc -l)" "$(echo "$rss_kb / 1024 / 256" | bc -l)"
