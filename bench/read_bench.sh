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

# Runs a command with stdout to /dev/null; prints "wall cpu". The wall time
# is taken to the microsecond: /usr/bin/time's hundredths are too coarse
# for a run of a few tens of milliseconds.
measure() {
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null
  local t1=$EPOCHREALTIME
  awk -v w="$(echo "$t1 - $t0" | bc -l)" '{ printf "%.4f %.3f\n", w, $1 + $2 }' "$work/time"
}

rows_all=0; jw=0; jc=0; mw=0; mc=0
summary=()
# "label rows jet_wall jet_cpu mdb_wall mdb_cpu" as rates and ratios.
ratios() {
  printf "%s, %d rows:\n" "$1" "$2"
  printf "  wall: jetdb %.0f rows/s, mdb-export %.0f rows/s, ratio %.1fx\n" \
    "$(echo "$2 / ($3 + 0.0005)" | bc -l)" "$(echo "$2 / ($5 + 0.0005)" | bc -l)" \
    "$(echo "($5 + 0.0005) / ($3 + 0.0005)" | bc -l)"
  printf "  cpu:  jetdb %.0f rows/s, mdb-export %.0f rows/s, ratio %.1fx\n" \
    "$(echo "$2 / ($4 + 0.0005)" | bc -l)" "$(echo "$2 / ($6 + 0.0005)" | bc -l)" \
    "$(echo "($6 + 0.0005) / ($4 + 0.0005)" | bc -l)"
}
printf "%-20s %-10s %7s %9s %9s %9s %9s\n" database table rows jet_wall jet_cpu mdb_wall mdb_cpu
for db in "$work"/*.mdb; do
  rows_db=0; dw=0; dc=0; ew=0; ec=0
  while IFS= read -r table; do
    [ -n "$table" ] || continue
    rows=$("$jetdb" export "$db" "$table" | wc -l)
    read -r a b < <(measure "$jetdb" export "$db" "$table")
    read -r c d < <(measure mdb-export "$db" "$table")
    printf "%-20s %-10s %7d %9.4f %9.3f %9.4f %9.3f\n" "$(basename "$db")" "$table" "$rows" "$a" "$b" "$c" "$d"
    rows_db=$((rows_db + rows))
    dw=$(echo "$dw + $a" | bc -l); dc=$(echo "$dc + $b" | bc -l)
    ew=$(echo "$ew + $c" | bc -l); ec=$(echo "$ec + $d" | bc -l)
  done < <("$jetdb" tables "$db")
  summary+=("$(basename "$db") $rows_db $dw $dc $ew $ec")
  rows_all=$((rows_all + rows_db))
  jw=$(echo "$jw + $dw" | bc -l); jc=$(echo "$jc + $dc" | bc -l)
  mw=$(echo "$mw + $ew" | bc -l); mc=$(echo "$mc + $ec" | bc -l)
done
for line in "${summary[@]}"; do
  # shellcheck disable=SC2086
  ratios $line
done
ratios "all tables" "$rows_all" "$jw" "$jc" "$mw" "$mc"
echo "  target: ratio >= 20x (every table of large2003_s21.mdb)"
