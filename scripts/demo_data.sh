#!/usr/bin/env bash
# Builds the four databases of the tool into DIR, fragmented the way use
# leaves them (deleted rows, rewritten memos, tables grown in turns), a few
# MB each, Jet 4: Dormivel.Mdb, MirTan.Mdb, RX0417.Mdb, TORVANE.Mdb.
# Existing files in DIR are replaced. Usage: scripts/demo_data.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="${1:?usage: scripts/demo_data.sh DIR}"
jetdb="${JETDB:-$root/build/native/tools/jetdb/jetdb}"
if [ ! -x "$jetdb" ]; then
  cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build/native" --target jetdb -j "${JOBS:-2}" >/dev/null
fi
mkdir -p "$dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/demo-data.XXXXXX")
trap 'rm -rf "$work"' EXIT

# recipe SEED ROWS TABLE1 TABLE2: a master table and a detail table.
recipe() {
  cat <<JSON
{"seed": $1, "interleave": true, "tables": [
 {"name": "$3", "rows": $2, "delete": 0.35, "rewrite_long_values": 0.4,
  "columns": [
   {"name": "Codice", "type": "long", "autonumber": true},
   {"name": "Descrizione", "type": "text", "length": 50, "min_length": 5, "max_length": 40},
   {"name": "Indirizzo", "type": "text", "length": 80, "chars": "latin1", "max_length": 60, "nulls": 0.1},
   {"name": "Importo", "type": "currency"},
   {"name": "DataIns", "type": "datetime"},
   {"name": "Attivo", "type": "boolean"},
   {"name": "Note", "type": "memo", "chars": "latin1", "max_length": 3000, "nulls": 0.2},
   {"name": "Allegato", "type": "ole", "max_length": 5000, "nulls": 0.5}],
  "indexes": [{"name": "PrimaryKey", "columns": ["Codice"], "primary": true},
              {"name": "Descrizione", "columns": ["Descrizione"]}]},
 {"name": "$4", "rows": $(( $2 * 3 )), "delete": 0.3,
  "columns": [
   {"name": "Numero", "type": "long", "autonumber": true},
   {"name": "Riferimento", "type": "long"},
   {"name": "Data", "type": "datetime"},
   {"name": "Quantita", "type": "integer", "nulls": 0.1},
   {"name": "Prezzo", "type": "double"},
   {"name": "Causale", "type": "text", "length": 60, "chars": "ascii", "max_length": 50}],
  "indexes": [{"name": "PrimaryKey", "columns": ["Numero"], "primary": true},
              {"name": "Riferimento", "columns": ["Riferimento", "-Data"]}]}
]}
JSON
}

build() {  # file seed rows table1 table2
  recipe "$2" "$3" "$4" "$5" > "$work/$1.json"
  rm -f "$dir/$1"
  "$jetdb" create "$dir/$1" --format jet4 --recipe "$work/$1.json" >/dev/null
  "$jetdb" check "$dir/$1" >/dev/null
  echo "$dir/$1"
}

build Dormivel.Mdb 101 1500 Clienti Prenotazioni
build MirTan.Mdb 102 1200 Articoli Movimenti
build RX0417.Mdb 103 900 Pazienti Ricette
build TORVANE.Mdb 104 1100 Fornitori Ordini
