#!/usr/bin/env bash
# End-to-end tests of UtDormivel.exe under Wine, driven from outside by
# utd_driver.exe as an operator would: a fresh Wine prefix, a setup record on
# C:\, databases in C:\data, real mouse clicks and keys, and checks of what the
# window and its message boxes show and of what happens to the files.
#
#   run_e2e.sh --program P --driver D --standin S --work DIR [--screenshot PNG]
#              [--corpus DIR] [--jetdb EXE] [--damage EXE] [--engine-ready 0|1]
#              [--verifier-ready 0|1] [SCENARIO...]
#
# Without SCENARIO every scenario runs. --damage is utd_damage.exe, which
# writes damaged copies of databases. Xvfb is started when there is no
# DISPLAY. --engine-ready 1 says that the built-in engine compacts, and
# --verifier-ready 1 that the program verifies DAO's copies with it: until
# then the checks of a successful repair on that path are skipped, loudly.
set -uo pipefail

program= driver= standin= work= screenshot= corpus= jetdb= damage= engine_ready=0 verifier_ready=0
scenarios=()
while (($#)); do
  case $1 in
    --program) program=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --standin) standin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --jetdb) jetdb=$2; shift 2 ;;
    --damage) damage=$2; shift 2 ;;
    --engine-ready) engine_ready=$2; shift 2 ;;
    --verifier-ready) verifier_ready=$2; shift 2 ;;
    *) scenarios+=("$1"); shift ;;
  esac
done
for f in "$program" "$driver" "$standin"; do
  [ -f "$f" ] || { echo "missing: $f"; exit 2; }
done
[ -n "$work" ] || { echo "--work is required"; exit 2; }

export WINEPREFIX=${UTD_E2E_PREFIX:-$work/wine-prefix}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64
drive_c=$WINEPREFIX/drive_c
data=$drive_c/data
standin_dir=$drive_c/standin

xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  wineserver -k 2>/dev/null  # this prefix's server: only our own processes run there
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 91 160); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi

echo "== fresh Wine prefix $WINEPREFIX"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX" "$work"
wineboot -i >/dev/null 2>&1
# Windows get Wine's own frames and title bars in a virtual desktop, with or
# without a window manager.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wineserver -w

# ---------------------------------------------------------------- helpers

failures=0
scenario_failed=0
fail() { echo "    FAIL: $*"; scenario_failed=1; }
note() { echo "    $*"; }
expect_eq() {  # what, actual, expected
  [ "$2" == "$3" ] || fail "$1: expected [$3], got [$2]"
}
expect_ne() {
  [ "$2" != "$3" ] || fail "$1: expected something other than [$3]"
}

drive() { wine "$driver" "$@" 2>/dev/null | tr -d '\r'; }
field() { printf '%s\n' "$1" | sed -n "s/^$2=//p" | head -n 1; }

# The setup record: 423 bytes, the data directory in field 3 (offset 3, 180
# characters padded with spaces), the other fields as the application leaves them.
write_setup() {
  { printf 'S01'; printf '%-180s' "$1"; head -c 240 /dev/zero; } >"$drive_c/SetUpDV.dat"
}

names=(Dormivel MirTan RX0417 TORVANE)
ids=(101 102 104 105)
labels=(DORMIVEL MIRTAN RX0417 TORVANE)
sources=(V1997_testV1997.mdb V2000_testV2000.mdb V1997_delTestV1997.mdb empty_emptyJet4.mdb)
have_corpus=0
[ -n "$corpus" ] && [ -f "$corpus/${sources[0]}" ] && have_corpus=1

# The four databases: copies of real ones when the corpus is there.
reset_data() {
  rm -rf "$data"
  mkdir -p "$data"
  for i in 0 1 2 3; do
    if ((have_corpus)) && [ -f "$corpus/${sources[$i]}" ]; then
      cp "$corpus/${sources[$i]}" "$data/${names[$i]}.Mdb"
    else
      printf 'not a database %s\n' "${names[$i]}" >"$data/${names[$i]}.Mdb"
    fi
    chmod u+w "$data/${names[$i]}.Mdb"
  done
}

# The Windows form of a path. winepath has come back empty while a fresh
# prefix's wineserver was busy: it is asked again before giving up.
win_path() {
  local out try
  for try in 1 2 3; do
    out=$(winepath -w "$1" 2>/dev/null) && [ -n "$out" ] && { printf '%s\n' "$out"; return 0; }
    sleep 1
  done
  echo "winepath gives no Windows path for $1" >&2
  return 1
}

digest() { [ -e "$1" ] && md5sum <"$1" | cut -d' ' -f1 || echo absent; }
data_digest() { (cd "$data" && ls -1 && md5sum ./* 2>/dev/null) | md5sum | cut -d' ' -f1; }

# What a database holds, table by table, as jetdb reads it ("unknown" without jetdb).
content_digest() {
  if [ -z "$jetdb" ] || [ ! -f "$jetdb" ]; then
    echo unknown
    return
  fi
  local path tables
  path=$(win_path "$1")
  tables=$(wine "$jetdb" tables "$path" 2>/dev/null | tr -d '\r')
  { printf '%s\n' "$tables"
    while IFS= read -r t; do
      [ -n "$t" ] && wine "$jetdb" export "$path" "$t" 2>/dev/null | tr -d '\r'
    done <<<"$tables"
  } | md5sum | cut -d' ' -f1
}

start_program() {
  wine "$program" >/dev/null 2>&1 &
  program_pid=$!
}

# Waits for the program to end; its exit code, or "running".
wait_exit() {  # seconds
  for _ in $(seq $((${1:-10} * 10))); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      wait "$program_pid"
      local rc=$?
      program_pid=
      echo "$rc"
      return
    fi
    sleep 0.1
  done
  echo running
}

# Ends a program left running by a failed scenario.
stop_program() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=
  fi
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}

# Waits for the main window; its report in $report.
report=
show_window() {
  report=$(drive window 15000)
  [ -n "$(field "$report" title)" ] || fail "the main window did not appear"
}

exit_with_esci() {
  drive click 103 >/dev/null
  expect_eq "exit code after Esci" "$(wait_exit 10)" 0
}

# A repair up to its result box: press the button, answer Yes; the result
# box's report in $report.
repair_yes() {  # control id
  drive click "$1" >/dev/null
  report=$(drive box 5000)
  expect_eq "confirmation title" "$(field "$report" title)" "COMPATTA DATA-BASE"
  drive boxclick Yes >/dev/null
  for _ in $(seq 120); do
    report=$(drive box 500)
    [ "$(field "$report" title)" == "Riparazione Database" ] && return
  done
  fail "no result box"
}

expect_result_box() {  # box report, text
  expect_eq "result text" "$(field "$1" text)" "$2"
  expect_eq "result title" "$(field "$1" title)" "Riparazione Database"
  expect_eq "result buttons" "$(field "$1" buttons)" "OK"
  expect_eq "result icon" "$(field "$1" icon)" "information"
  expect_eq "result owner" "$(field "$1" owner)" "main"
}

close_result_box() {
  drive boxclick OK >/dev/null
  drive nobox 5000 >/dev/null || fail "the result box did not close"
}

px() { echo $((($1 * dpi + 720) / 1440)); }

caption() {  # leading, label, before, after
  printf '%*s%s%*s"%s"%*s%s' "$1" '' 'Ripara e Compatta il Data Base' "$3" '' "$2" "$4" '' \
    '(Chiudere applicazioni prima di Procedere)'
}

# ---------------------------------------------------------------- scenarios

scenario_window() {
  reset_data
  write_setup 'C:\data'
  start_program
  show_window
  local out=$report
  dpi=$(field "$out" dpi)
  expect_eq "title" "$(field "$out" title)" "Manutenzione Dormivel"
  expect_eq "client area" "$(field "$out" client)" "$(px 6480)x$(px 6075)"
  expect_eq "icon in the title bar" "$(field "$out" icon)" 1
  expect_eq "tab order" "$(field "$out" tab)" "103 101 102 104 105"
  expect_eq "initial focus" "$(field "$out" focus)" 103
  expect_eq "initial default button" "$(field "$out" default)" 103
  local -A rects=([103]="4560 5100 1572 372" [101]="1020 240 4395 795" [102]="1020 1320 4332 735"
    [104]="1020 2340 4332 795" [105]="1020 3420 4332 795")
  local -A captions=([103]="Esci" [101]="$(caption 15 DORMIVEL 1 16)" [102]="$(caption 14 MIRTAN 2 17)"
    [104]="$(caption 16 RX0417 2 17)" [105]="$(caption 9 TORVANE 2 9)")
  local -A lengths=([101]=114 [102]=113 [104]=115 [105]=101)
  for id in 103 101 102 104 105; do
    read -r l t w h <<<"${rects[$id]}"
    expect_eq "Command $id position and size" "$(field "$out" "button$id.rect")" \
      "$(px "$l"),$(px "$t"),$(px "$w"),$(px "$h")"
    local text
    text=$(field "$out" "button$id.text")
    expect_eq "Command $id caption" "$text" "${captions[$id]}"
    [ -n "${lengths[$id]:-}" ] && expect_eq "Command $id caption length" "${#text}" "${lengths[$id]}"
    expect_eq "Command $id word-wrapped" "$(field "$out" "button$id.multiline")" 1
    expect_eq "Command $id centred" "$(field "$out" "button$id.centre")" 1
  done

  if [ -n "$screenshot" ]; then
    IFS=, read -r x y w h <<<"$(field "$out" frame)"
    mkdir -p "$(dirname "$screenshot")"
    if import -window root -crop "${w}x${h}+${x}+${y}" +repage "$screenshot" 2>/dev/null; then
      note "screenshot: $screenshot"
    else
      fail "no screenshot"
    fi
  fi

  # Tab and Shift+Tab walk the tab order; the default button follows the focus.
  drive key tab >/dev/null
  out=$(drive window)
  expect_eq "focus after Tab" "$(field "$out" focus)" 101
  expect_eq "default after Tab" "$(field "$out" default)" 101
  drive key shifttab >/dev/null
  out=$(drive window)
  expect_eq "focus after Shift+Tab" "$(field "$out" focus)" 103
  # Esc does nothing.
  drive key esc >/dev/null
  drive nobox 500 >/dev/null || fail "Esc opened a box"
  expect_eq "running after Esc" "$(wait_exit 1)" running

  out=$(drive version "$(win_path "$program")")
  expect_eq "file version" "$(field "$out" FileVersion)" "1.00"
  expect_eq "product version" "$(field "$out" ProductVersion)" "1.00"
  expect_eq "fixed version" "$(field "$out" fixed_file_version)" "1.0.0.0"
  expect_eq "language" "$(field "$out" translation)" "0410 1200"
  expect_eq "product name" "$(field "$out" ProductName)" "UtDormivel"
  expect_eq "internal name" "$(field "$out" InternalName)" "UtDormivel"
  expect_eq "file name" "$(field "$out" OriginalFilename)" "UtDormivel.exe"
  expect_eq "icon image" "$(field "$out" icon)" "32x32x4"
  expect_eq "manifest: common controls 6" "$(field "$out" manifest_common_controls_6)" 1
  expect_eq "manifest: DPI aware" "$(field "$out" manifest_dpi_aware)" 1

  exit_with_esci
}

scenario_enter_ends() {
  reset_data
  write_setup 'C:\data'
  start_program
  show_window
  drive key enter >/dev/null
  expect_eq "exit code after Enter at start" "$(wait_exit 10)" 0
}

scenario_space_ends() {
  reset_data
  write_setup 'C:\data'
  start_program
  show_window
  drive key space >/dev/null
  expect_eq "exit code after Space at start" "$(wait_exit 10)" 0
}

scenario_close_box() {
  reset_data
  write_setup 'C:\data'
  start_program
  show_window
  drive closebox >/dev/null || fail "no close box found"
  expect_eq "exit code after the close box" "$(wait_exit 10)" 0
}

scenario_confirmation_no() {
  reset_data
  write_setup 'C:\data'
  local before
  before=$(data_digest)
  start_program
  show_window
  local arrow
  arrow=$(field "$(drive cursor window)" cursor)
  for round in 1 2; do
    drive click 102 >/dev/null
    local box
    box=$(drive box 5000)
    expect_eq "confirmation title ($round)" "$(field "$box" title)" "COMPATTA DATA-BASE"
    expect_eq "confirmation text ($round)" "$(field "$box" text)" "Ripara/Compatta DataBase MIRTAN. Vuoi Proseguire ?"
    expect_eq "confirmation buttons" "$(field "$box" buttons)" "Yes,No"
    expect_eq "confirmation default" "$(field "$box" default)" "Yes"
    expect_eq "confirmation icon" "$(field "$box" icon)" "none"
    expect_eq "confirmation owner" "$(field "$box" owner)" "main"
    expect_eq "window disabled under the box" "$(field "$box" main_enabled)" 0
    expect_eq "pointer while asking" "$(field "$(drive cursor box)" cursor)" "$arrow"
    drive boxclick No >/dev/null
    drive nobox 5000 >/dev/null || fail "the confirmation did not close"
  done
  expect_eq "pointer after No" "$(field "$(drive cursor window)" cursor)" "$arrow"
  expect_eq "files after No" "$(data_digest)" "$before"
  expect_eq "focus back on the button" "$(field "$(drive window)" focus)" 102
  exit_with_esci
}

scenario_missing_database() {
  reset_data
  write_setup 'C:\data'
  rm -f "$data/TORVANE.Mdb"
  start_program
  show_window
  local arrow box
  arrow=$(field "$(drive cursor window)" cursor)
  repair_yes 105
  box=$report
  expect_result_box "$box" "ERRORE RIPRISTINO TORVANE"
  expect_ne "pointer over the result box (hourglass)" "$(field "$(drive cursor box)" cursor)" "$arrow"
  expect_ne "pointer over the window during the repair" "$(field "$(drive cursor window)" cursor)" "$arrow"
  close_result_box
  expect_eq "pointer after the box" "$(field "$(drive cursor window)" cursor)" "$arrow"
  [ -e "$data/TORVANE.Mdb" ] && fail "a database appeared"
  [ -e "$data/TORVANECo.Mdb" ] && fail "a compacted copy appeared"
  exit_with_esci
}

scenario_leftover_copy() {
  reset_data
  write_setup 'C:\data'
  printf 'left by an earlier run\n' >"$data/RX0417Co.Mdb"
  local db copy
  db=$(digest "$data/RX0417.Mdb")
  copy=$(digest "$data/RX0417Co.Mdb")
  start_program
  show_window
  repair_yes 104
  expect_result_box "$report" "ERRORE RIPRISTINO RX0417"
  close_result_box
  expect_eq "database untouched" "$(digest "$data/RX0417.Mdb")" "$db"
  expect_eq "leftover copy stays" "$(digest "$data/RX0417Co.Mdb")" "$copy"
  exit_with_esci
}

scenario_absent_setup() {
  reset_data
  rm -f "$drive_c/SetUpDV.dat"
  local before
  before=$(data_digest)
  start_program
  show_window
  local out=$report
  expect_eq "buttons without a data directory" "$(field "$out" children)" "103 101 102 104 105"
  [ -f "$drive_c/SetUpDV.dat" ] || fail "the setup file was not created"
  expect_eq "setup file size" "$(stat -c %s "$drive_c/SetUpDV.dat" 2>/dev/null)" 0
  for i in 0 1 2 3; do
    repair_yes "${ids[$i]}"
    expect_result_box "$report" "ERRORE RIPRISTINO ${labels[$i]}"
    close_result_box
  done
  expect_eq "files" "$(data_digest)" "$before"
  exit_with_esci
}

scenario_startup_failure() {
  reset_data
  rm -f "$drive_c/SetUpDV.dat"
  mkdir "$drive_c/SetUpDV.dat"  # a folder cannot be opened as the setup file
  start_program
  local box
  box=$(drive box 15000)
  [ -n "$(field "$box" text)" ] || fail "no description of the failure"
  note "start-up failure reads: $(field "$box" text)"
  expect_eq "failure box buttons" "$(field "$box" buttons)" "OK"
  expect_eq "failure box icon" "$(field "$box" icon)" "error"
  expect_eq "no window before the failure is told" "$(field "$box" main_visible)" 0
  drive boxclick OK >/dev/null
  local rc
  rc=$(wait_exit 10)
  [ "$rc" != running ] && [ "$rc" != 0 ] || fail "the program should end with a failure, got [$rc]"
  drive window 500 >/dev/null && fail "the window appeared"
  rmdir "$drive_c/SetUpDV.dat"
}

scenario_repair_builtin() {
  if ((!have_corpus)); then
    note "SKIP: no corpus of real databases beside the repository"
    return
  fi
  reset_data
  write_setup 'C:\data'
  local db content
  db=$(digest "$data/Dormivel.Mdb")
  content=$(content_digest "$data/Dormivel.Mdb")
  start_program
  show_window
  local box
  repair_yes 101
  box=$report
  if ((engine_ready)); then
    expect_result_box "$box" "OPERAZIONE TERMINATA"
    [ -e "$data/DormivelCo.Mdb" ] && fail "the compacted copy is still there"
    [ -s "$data/Dormivel.Mdb" ] || fail "the database is gone"
    expect_ne "database rewritten" "$(digest "$data/Dormivel.Mdb")" "$db"
    if [ "$content" == unknown ]; then
      note "SKIP: no jetdb to compare the content with"
    else
      expect_eq "content unchanged" "$(content_digest "$data/Dormivel.Mdb")" "$content"
    fi
  else
    note "SKIP (engine): the built-in engine does not compact yet (jetdb compact is not built);"
    note "      checked instead that its failure is reported and touches nothing"
    expect_result_box "$box" "ERRORE RIPRISTINO DORMIVEL"
    expect_eq "database untouched" "$(digest "$data/Dormivel.Mdb")" "$db"
  fi
  close_result_box
  exit_with_esci
}

register_standin() {  # mode
  mkdir -p "$standin_dir"
  cp "$standin" "$standin_dir/standin_dao.dll"
  rm -f "$standin_dir/standin.log"
  printf '%s\n' "$1" >"$standin_dir/standin.mode"
  wine regsvr32 /s 'C:\standin\standin_dao.dll' >/dev/null 2>&1 || fail "regsvr32 failed"
}

unregister_standin() {
  wine regsvr32 /s /u 'C:\standin\standin_dao.dll' >/dev/null 2>&1
}

missing3='ERROR:80020004 | ERROR:80020004 | ERROR:80020004'

# DAO refuses plain creation on this machine (only its run-time is installed):
# the program reaches it through the licensed class factory, once per run.
expect_licensed_creation() {  # log
  expect_eq "plain creation refused" "$(grep -c '^create refused: not licensed$' <<<"$1")" 1
  expect_eq "created with the run-time licence" "$(grep -c '^create with the run-time licence$' <<<"$1")" 1
  expect_eq "no wrong licence key" "$(grep -c '^create refused: wrong licence key$' <<<"$1")" 0
}

scenario_com_success() {
  # DAO's copy only counts once verified, and only a real database verifies.
  if ((!have_corpus)) || [ ! -f "$corpus/${sources[1]}" ]; then
    note "SKIP: no corpus of real databases beside the repository (${sources[1]}, ${sources[0]})"
    return
  fi
  reset_data
  write_setup 'C:\data'
  register_standin copy
  local db
  db=$(digest "$data/MirTan.Mdb")
  start_program
  show_window
  local box
  repair_yes 102
  box=$report
  local log
  log=$(tr -d '\r' <"$standin_dir/standin.log" 2>/dev/null)
  expect_licensed_creation "$log"
  expect_eq "the call DAO received" "$(grep '^CompactDatabase' <<<"$log" | head -n 1)" \
    "CompactDatabase flags=1 args=5 named=0 | BSTR:C:\\data\\MirTan.Mdb | BSTR:C:\\data\\MirTanCo.Mdb | $missing3"
  expect_eq "DAO answered" "$(grep '^answer' <<<"$log" | head -n 1)" "answer success"
  if ((verifier_ready)); then
    expect_result_box "$box" "OPERAZIONE TERMINATA"
    [ -e "$data/MirTanCo.Mdb" ] && fail "the compacted copy is still there"
    expect_eq "database holds DAO's copy" "$(digest "$data/MirTan.Mdb")" "$db"
  else
    note "SKIP (engine): the verifier of DAO's copy is not wired yet, so the verified success is not checked;"
    note "      checked instead that an unverified copy is a failure that keeps the database and the copy"
    expect_result_box "$box" "ERRORE RIPRISTINO MIRTAN"
    expect_eq "database untouched" "$(digest "$data/MirTan.Mdb")" "$db"
    expect_eq "DAO's copy stays" "$(digest "$data/MirTanCo.Mdb")" "$db"
  fi
  close_result_box
  # A second repair in the run reuses the engine.
  repair_yes 101
  close_result_box
  log=$(tr -d '\r' <"$standin_dir/standin.log" 2>/dev/null)
  expect_licensed_creation "$log"
  expect_eq "the second call" "$(grep '^CompactDatabase' <<<"$log" | sed -n 2p)" \
    "CompactDatabase flags=1 args=5 named=0 | BSTR:C:\\data\\Dormivel.Mdb | BSTR:C:\\data\\DormivelCo.Mdb | $missing3"
  exit_with_esci
  unregister_standin
}

scenario_com_failure() {
  reset_data
  write_setup 'C:\data'
  register_standin fail
  local db
  db=$(digest "$data/RX0417.Mdb")
  start_program
  show_window
  repair_yes 104
  expect_result_box "$report" "ERRORE RIPRISTINO RX0417"
  close_result_box
  local log
  log=$(tr -d '\r' <"$standin_dir/standin.log" 2>/dev/null)
  expect_licensed_creation "$log"
  expect_eq "the call DAO received" "$(grep '^CompactDatabase' <<<"$log" | head -n 1)" \
    "CompactDatabase flags=1 args=5 named=0 | BSTR:C:\\data\\RX0417.Mdb | BSTR:C:\\data\\RX0417Co.Mdb | $missing3"
  expect_eq "DAO answered" "$(grep '^answer' <<<"$log" | head -n 1)" "answer failure"
  expect_eq "database untouched" "$(digest "$data/RX0417.Mdb")" "$db"
  [ -e "$data/RX0417Co.Mdb" ] && fail "a compacted copy appeared"
  exit_with_esci
  unregister_standin
}

# A small database of two tables, fragmented the way use leaves one (deleted
# rows, tables grown in turns), from the builder: $1 rows in "Clienti", the
# table that comes last. The same recipe with --unfragmented holds the same
# live rows densely, as a compacted copy does.
build_database() {  # out, rows, [--unfragmented]
  local recipe=$work/lost_row_recipe_$2.json
  cat >"$recipe" <<JSON
{"seed": 11, "interleave": true,
 "tables": [
  {"name": "Ordini", "rows": 120, "delete": 0.25,
   "columns": [{"name": "Id", "type": "long", "autonumber": true},
               {"name": "Importo", "type": "currency"},
               {"name": "Note", "type": "memo", "min_length": 0, "max_length": 3000}],
   "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true}]},
  {"name": "Clienti", "rows": $2,
   "columns": [{"name": "Id", "type": "long", "autonumber": true},
               {"name": "Nome", "type": "text", "length": 40, "min_length": 3, "max_length": 40},
               {"name": "Nato", "type": "datetime", "nulls": 0.1}],
   "indexes": [{"name": "PrimaryKey", "columns": ["Id"], "primary": true}]}
 ]}
JSON
  rm -f "$1"
  wine "$jetdb" create "$(win_path "$1")" --format jet4 --recipe "$(win_path "$recipe")" \
    "${@:3}" >/dev/null 2>&1 && [ -s "$1" ]
}

# DAO writes a sound copy that lacks one row: the program must refuse it.
scenario_com_lost_row() {
  if [ -z "$jetdb" ] || [ ! -f "$jetdb" ]; then
    note "SKIP: no jetdb to build the databases with"
    return
  fi
  reset_data
  write_setup 'C:\data'
  local source=$work/lost_row_source.mdb complete=$work/lost_row_complete.mdb lacking=$work/lost_row_lacking.mdb
  build_database "$source" 60 || fail "the source database was not built"
  build_database "$complete" 60 --unfragmented || fail "the complete copy was not built"
  build_database "$lacking" 59 --unfragmented || fail "the copy lacking a row was not built"
  # Sound, and one row short of the source: the rows of the three, in order.
  expect_eq "the copy lacking a row is sound" \
    "$(wine "$jetdb" check "$(win_path "$lacking")" >/dev/null 2>&1; echo $?)" 0
  local rows_source rows_lacking
  rows_source=$(wine "$jetdb" export "$(win_path "$source")" Clienti 2>/dev/null | tr -d '\r')
  rows_lacking=$(wine "$jetdb" export "$(win_path "$lacking")" Clienti 2>/dev/null | tr -d '\r')
  expect_eq "rows of the source" "$(wc -l <<<"$rows_source")" 60
  expect_eq "the copy holds the source's rows but its last" "$rows_lacking" "$(head -n 59 <<<"$rows_source")"
  expect_eq "the complete copy holds the same content" "$(content_digest "$complete")" "$(content_digest "$source")"

  cp "$source" "$data/TORVANE.Mdb"
  register_standin prepared
  cp "$lacking" "$standin_dir/standin.mdb"
  local db
  db=$(digest "$data/TORVANE.Mdb")
  start_program
  show_window
  repair_yes 105
  expect_result_box "$report" "ERRORE RIPRISTINO TORVANE"
  close_result_box
  local log
  log=$(tr -d '\r' <"$standin_dir/standin.log" 2>/dev/null)
  expect_licensed_creation "$log"
  expect_eq "DAO answered" "$(grep '^answer' <<<"$log" | head -n 1)" "answer success"
  expect_eq "database untouched" "$(digest "$data/TORVANE.Mdb")" "$db"
  expect_eq "DAO's copy stays as DAO wrote it" "$(digest "$data/TORVANECo.Mdb")" "$(digest "$lacking")"

  # The same repair with every row in DAO's copy succeeds: the lost row, not
  # the way the copy was made, is what was refused.
  rm -f "$data/TORVANECo.Mdb"
  cp "$complete" "$standin_dir/standin.mdb"
  repair_yes 105
  expect_result_box "$report" "OPERAZIONE TERMINATA"
  close_result_box
  expect_eq "database holds the complete copy" "$(digest "$data/TORVANE.Mdb")" "$(digest "$complete")"
  [ -e "$data/TORVANECo.Mdb" ] && fail "the compacted copy is still there"
  exit_with_esci
  unregister_standin
}

# Damaged databases in the place of three of the four, repaired by the
# built-in engine (no DAO, as in a 64-bit process). Damage to what a rebuild
# restores (index trees, usage maps) ends in success with every row of the
# undamaged original in a sound database; damage that costs rows is refused,
# and the database stays as it was.
damaged_databases=(
  "101 Dormivel DORMIVEL repaired:primary key leaf garbled"
  "102 MirTan MIRTAN repaired:data page dropped from the table's map"
  "104 RX0417 RX0417 refused:data page zeroed"
)

scenario_repair_damaged() {
  if [ -z "$jetdb" ] || [ ! -f "$jetdb" ] || [ -z "$damage" ] || [ ! -f "$damage" ]; then
    note "SKIP: no jetdb and utd_damage to build and damage the databases with"
    return
  fi
  if ((!engine_ready)); then
    note "SKIP (engine): the built-in engine does not compact yet (jetdb compact is not built)"
    return
  fi
  reset_data
  write_setup 'C:\data'
  local original=$work/damage_original.mdb
  build_database "$original" 60 || fail "the undamaged database was not built"
  local content entry id name label outcome kind what
  local -A before=()
  content=$(content_digest "$original")
  for entry in "${damaged_databases[@]}"; do
    read -r id name label outcome <<<"${entry%%:*}"
    kind=${entry#*:}
    rm -f "$data/$name.Mdb"
    what=$(wine "$damage" "$(win_path "$original")" "$(win_path "$data/$name.Mdb")" \
      Ordini "$kind" 2>&1 | tr -d '\r') || fail "$name: not damaged: $what"
    note "$name: $what"
    expect_ne "$name: the damaged database checks sound" \
      "$(wine "$jetdb" check "$(win_path "$data/$name.Mdb")" >/dev/null 2>&1; echo $?)" 0
    before[$id]=$(digest "$data/$name.Mdb")
  done

  start_program
  show_window
  for entry in "${damaged_databases[@]}"; do
    read -r id name label outcome <<<"${entry%%:*}"
    repair_yes "$id"
    if [ "$outcome" == repaired ]; then
      expect_result_box "$report" "OPERAZIONE TERMINATA"
      close_result_box
      expect_eq "$name: rows of the undamaged database" "$(content_digest "$data/$name.Mdb")" "$content"
      expect_eq "$name: the repaired database checks sound" \
        "$(wine "$jetdb" check "$(win_path "$data/$name.Mdb")" >/dev/null 2>&1; echo $?)" 0
    else
      expect_result_box "$report" "ERRORE RIPRISTINO $label"
      close_result_box
      expect_eq "$name: database untouched" "$(digest "$data/$name.Mdb")" "${before[$id]}"
    fi
  done
  expect_eq "files left in the data folder" "$(ls -1 "$data" | tr '\n' ' ')" \
    "Dormivel.Mdb MirTan.Mdb RX0417.Mdb TORVANE.Mdb "
  exit_with_esci
}

# The keyboard alone: Tab moves the focus onto a repair button, and Enter or
# Space presses it. Both confirmations are answered No: nothing is touched.
scenario_keyboard() {
  reset_data
  write_setup 'C:\data'
  register_standin copy
  local before box
  before=$(data_digest)
  start_program
  show_window
  local -a presses=("101 enter DORMIVEL" "102 space MIRTAN")
  for press in "${presses[@]}"; do
    read -r id key label <<<"$press"
    drive key tab >/dev/null
    expect_eq "focus after Tab" "$(field "$(drive window)" focus)" "$id"
    drive key "$key" >/dev/null
    box=$(drive box 5000)
    expect_eq "confirmation title after $key" "$(field "$box" title)" "COMPATTA DATA-BASE"
    expect_eq "confirmation text after $key" "$(field "$box" text)" "Ripara/Compatta DataBase $label. Vuoi Proseguire ?"
    drive boxclick No >/dev/null
    drive nobox 5000 >/dev/null || fail "the confirmation did not close"
    expect_eq "focus back on the button after $key" "$(field "$(drive window)" focus)" "$id"
  done
  expect_eq "running after No" "$(wait_exit 1)" running
  expect_eq "files after No" "$(data_digest)" "$before"
  expect_eq "DAO not reached after No" "$(cat "$standin_dir/standin.log" 2>/dev/null | wc -l)" 0
  exit_with_esci
  unregister_standin
}

# ---------------------------------------------------------------- run

all=(window enter_ends space_ends close_box confirmation_no keyboard missing_database leftover_copy absent_setup
  startup_failure repair_builtin repair_damaged com_success com_failure com_lost_row)
((${#scenarios[@]})) || scenarios=("${all[@]}")
dpi=96
for s in "${scenarios[@]}"; do
  echo "== $s"
  scenario_failed=0
  "scenario_$s"
  stop_program
  if ((scenario_failed)); then
    echo "   FAILED: $s"
    failures=$((failures + 1))
  else
    echo "   passed: $s"
  fi
done
echo "== $((${#scenarios[@]} - failures)) of ${#scenarios[@]} scenarios passed"
((failures == 0))
