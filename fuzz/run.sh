#!/bin/sh
# Builds the libFuzzer target into BUILD_DIR (clang, -DUTD_FUZZ=ON) and runs it
# for SECONDS (default 180), seeded with a few small corpus databases copied
# to a temporary folder. Fails on any crash, leak, timeout or sanitizer report.
#   fuzz/run.sh BUILD_DIR [SECONDS]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
build=$1
seconds=${2:-180}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="$root/../shared/corpus"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUTD_FUZZ=ON -DUTD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target open_and_read_fuzzer

fuzzer=$(find "$build" -type f -name open_and_read_fuzzer -perm -u+x | head -n 1)
if [ -z "$fuzzer" ]; then
  echo "$0: open_and_read_fuzzer was not built" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/jet-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/seeds" "$work/found"
# Small files of both formats: deleted rows, moved rows, long values,
# intermediate index pages, an empty database.
for f in V1997_delTestV1997.mdb V1997_compIndexTestV1997.mdb V2000_delTestV2000.mdb \
         V2000_overflowTestV2000.mdb V2000_testPromotionV2000.mdb \
         V2003_compIndexTestV2003.mdb empty_emptyJet4.mdb; do
  if [ -f "$corpus/$f" ]; then cp "$corpus/$f" "$work/seeds/"; fi
done
if [ -z "$(ls "$work/seeds")" ]; then
  echo "$0: no seed databases found under $corpus; starting from nothing" >&2
fi

mkdir -p "$build/fuzz-artifacts"
"$fuzzer" "$work/found" "$work/seeds" \
  -max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/"
echo "fuzzing ran clean for $seconds seconds"
