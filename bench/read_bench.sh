#!/bin/bash
# Reading benchmark: every row of every table of the benchmark databases,
# `jetdb export` against mdbtools' `mdb-export`, measured in one run.
# Prints rows per second by wall clock and by CPU time (user + system): on a
# busy machine the CPU figure is the steadier one.
# Usage: bench/read_bench.sh [JETDB]   (default: build/native/tools/jetdb/jetdb)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
jetdb=${1:-$root/build/native/tools/jetdb/jetdb}
shared=$root/../shared/bench
[ -x "$jetdb" ] || { echo "no jetdb at $jetdb (pass its path)"; exit 2; }
command -v mdb-export >/dev/null || { echo "mdb-export (mdbtools) is not installed"; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed"; exit 2; }
ls "$shared"/*.mdb.xz >/dev/null 2>&1 || { echo "no benchmark databases in $shared"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/read_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for x in "$shared"/*.mdb.xz; do xz -dc "$x" > "$work/$(basename "$x" .xz)"; done

# Runs a command with stdout to /dev/null; prints "wall cpu".
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > /dev/null
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/time"
}

rows_all=0; jw=0; jc=0; mw=0; mc=0
printf "%-20s %-10s %7s %9s %9s %9s %9s\n" database table rows jet_wall jet_cpu mdb_wall mdb_cpu
for db in "$work"/*.mdb; do
  while IFS= read -r table; do
    [ -n "$table" ] || continue
    rows=$("$jetdb" export "$db" "$table" | wc -l)
    read -r a b < <(measure "$jetdb" export "$db" "$table")
    read -r c d < <(measure mdb-export "$db" "$table")
    printf "%-20s %-10s %7d %9.3f %9.3f %9.3f %9.3f\n" "$(basename "$db")" "$table" "$rows" "$a" "$b" "$c" "$d"
    rows_all=$((rows_all + rows))
    jw=$(echo "$jw + $a" | bc -l); jc=$(echo "$jc + $b" | bc -l)
    mw=$(echo "$mw + $c" | bc -l); mc=$(echo "$mc + $d" | bc -l)
  done < <("$jetdb" tables "$db")
done
rate() { echo "$rows_all / ($1 + 0.0005)" | bc -l; }
printf "all tables, %d rows:\n" "$rows_all"
printf "  wall: jetdb %.0f rows/s, mdb-export %.0f rows/s, ratio %.1fx\n" "$(rate "$jw")" "$(rate "$mw")" \
  "$(echo "($mw + 0.0005) / ($jw + 0.0005)" | bc -l)"
printf "  cpu:  jetdb %.0f rows/s, mdb-export %.0f rows/s, ratio %.1fx\n" "$(rate "$jc")" "$(rate "$mc")" \
  "$(echo "($mc + 0.0005) / ($jc + 0.0005)" | bc -l)"
echo "  target: ratio >= 5x"
