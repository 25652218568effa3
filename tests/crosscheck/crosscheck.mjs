// Compares `jetdb export` of every table of every corpus database with two
// independent readers: mdb-reader (npm) and mdb-export (mdbtools).
// Usage: node crosscheck.mjs JETDB CORPUS_DIR
// Exit 0: all agree; 1: a difference (listed); 77: a reader is missing.
//
// Where the readers disagree with each other, jetdb follows the one that is
// right; each such case is handled below with its reason:
// - mdb-export prints single and double values with a limited number of
//   digits and dates without milliseconds: compared with a tolerance.
// - mdb-export rounds date/times to whole seconds: jetdb's value is rounded
//   the same way before comparing (mdb-reader keeps the milliseconds and
//   agrees with jetdb exactly).
// - mdb-export handles binary values as C strings: it prints the bytes before
//   the first zero byte only (and null when that leaves nothing). mdb-reader
//   returns every byte and agrees with jetdb; mdb-export is wrong there, so
//   only the part it prints is compared.
//   Text is likewise cut at a zero character (a few saved queries' memo
//   text ends in one; mdb-reader keeps it, as jetdb does).
// - mdb-export rounds or truncates milliseconds depending on the value's
//   last bits; either is accepted.
// - mdb-export prints booleans as 0/1.
// - mdb-reader returns a moved row (one that grew and was moved to another
//   page) where its bytes now are, mdb-export and jetdb where its row number
//   points (the slot that holds the forwarding pointer). Row numbers are what
//   indexes and relationships use, so jetdb keeps that order; against
//   mdb-reader rows are compared as a set when only the order differs.
// - Jet 3 text is in code page 1252. Of its bytes 0x80..0x9F mdb-export
//   prints every one as "?", and mdb-reader the five the code page leaves
//   undefined (81 8D 8F 90 9D) as U+FFFD. jetdb gives each byte its
//   character as the system's own conversion does (those five are the C1
//   controls of the same value): nothing is lost and the text converts
//   back to the same bytes. Where jetdb has such a character, the other
//   reader's "?" or U+FFFD is accepted.
// - A date before 1899-12-30 is stored as signed whole days and, as the
//   fraction's magnitude, the time of that day: -1.25 is 1899-12-29 06:00,
//   as the platform's date type has it. V1997_testIndexCodesV1997's Table6
//   holds -1.1 and -94.43003472 (bytes 9A99999999 99F1BF and B0055BB0
//   859B57C0): 1899-12-29 02:24 and 1899-09-27 10:19:15. mdb-reader reads
//   the number on one line (1899-12-28 21:36, 1899-09-26 13:40:45):
//   mdb_reader_dump.mjs puts its value into the platform's reading. mdb-export prints every date before 1899-12-30 as
//   1900-01-00T00:00:00: accepted there, mdb-reader having checked it.
// - A single is printed as its shortest decimal (309841000, not the
//   float's exact binary value 309840992 that a double would show).
// - mdb-export's output is read as quoted fields (text wrapped in '"', a
//   '"' inside doubled): that file's text holds every character code, the
//   separators 0x1E and 0x1F included, and a plain split made two rows of
//   one.
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, openSync, readdirSync, readSync } from "node:fs";
import { join } from "node:path";
import { dumpTable, openReader } from "./mdb_reader_dump.mjs";

const [jetdb, corpus] = process.argv.slice(2);
if (!jetdb || !corpus) {
  console.error("usage: node crosscheck.mjs JETDB CORPUS_DIR");
  process.exit(2);
}
const haveMdbExport = spawnSync("mdb-export", ["--version"]).status === 0;
if (!haveMdbExport) {
  console.log("SKIP: mdb-export (mdbtools) is not installed");
  process.exit(77);
}

const PASSWORD_FILE = "password_V2000_with-password.mdb";
const failures = [];
const notes = new Set();
let tablesChecked = 0, rowsChecked = 0;

function run(cmd, args) {
  const r = spawnSync(cmd, args, { maxBuffer: 1 << 30, encoding: "utf8" });
  return { code: r.status, out: r.stdout ?? "", err: r.stderr ?? "" };
}

function parseLines(text) {
  return text.split("\n").filter((l) => l.length).map((l) => JSON.parse(l));
}

// --- mdb-export output in jetdb's forms ------------------------------------
const COL = "\x1f", ROW = "\x1e", NUL = "\x02";

// Rows of fields; a quoted field is text, an unquoted NUL a null.
function splitQuoted(out) {
  const rows = [];
  let row = [];
  let i = 0;
  while (i < out.length) {
    if (out[i] === '"') {
      let text = "";
      for (let j = i + 1; ;) {
        const q = out.indexOf('"', j);
        if (q < 0) throw new Error("mdb-export output ends inside a quoted field");
        text += out.slice(j, q);
        if (out[q + 1] === '"') { text += '"'; j = q + 2; continue; }
        i = q + 1;
        break;
      }
      row.push(text);
    } else {
      let j = i;
      while (j < out.length && out[j] !== COL && out[j] !== ROW) j++;
      const field = out.slice(i, j);
      row.push(field === NUL ? null : field);
      i = j;
    }
    if (i < out.length && out[i] !== COL && out[i] !== ROW)
      throw new Error(`mdb-export output has ${JSON.stringify(out[i])} after a field`);
    if (i >= out.length || out[i] === ROW) { rows.push(row); row = []; }
    i++;
  }
  return rows;
}

function mdbExportRows(db, table, columns) {
  const out = execFileSync("mdb-export", ["-H", "-d", COL, "-R", ROW, "-0", NUL, "-b", "hex",
    "-D", "%Y-%m-%dT%H:%M:%S", "-T", "%Y-%m-%dT%H:%M:%S", db, table],
    { maxBuffer: 1 << 30, encoding: "utf8" });
  return splitQuoted(out).map((f) => {
    const o = {};
    columns.forEach((c, i) => { o[c.name] = f[i] === undefined ? null : f[i]; });
    return o;
  });
}

// Windows-1252 0x80..0x9F as jetdb reads them; the five the code page leaves
// undefined are the C1 controls of their value.
const CP1252_HIGH = "\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f" +
  "\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178";
const CP1252_UNDEFINED = /[\u0081\u008d\u008f\u0090\u009d]/g;

// Jet 3 text as mdb-export prints it: "?" for each of the bytes 0x80..0x9F.
function jet3TextAsMdbExport(j) {
  return [...j].map((ch) => (CP1252_HIGH.includes(ch) ? "?" : ch)).join("");
}

// Whether the database is Jet 3 (version byte 0 at 0x14).
function isJet3(path) {
  const fd = openSync(path, "r");
  try {
    const b = Buffer.alloc(1);
    return readSync(fd, b, 0, 1, 0x14) === 1 && b[0] === 0;
  } finally {
    closeSync(fd);
  }
}

// Bytes of a base64 value before its first zero byte, as upper-case hex.
function hexBeforeZero(b64) {
  const bytes = Buffer.from(b64, "base64");
  const z = bytes.indexOf(0);
  return (z < 0 ? bytes : bytes.subarray(0, z)).toString("hex").toUpperCase();
}

// "2010-07-22T23:46:10.841" -> "2010-07-22T23:46:11"
function roundToSecond(iso) {
  const t = Date.parse(iso + "Z");
  if (Number.isNaN(t)) return iso;
  const r = new Date(Math.round(t / 1000) * 1000).toISOString();
  return r.slice(0, 19);
}

function near(a, b, rel) {
  if (a === b) return true;
  return Math.abs(a - b) <= rel * Math.max(Math.abs(a), Math.abs(b), 1e-300);
}

function numOf(v) {
  if (v === "NaN") return NaN;
  if (v === "Infinity") return Infinity;
  if (v === "-Infinity") return -Infinity;
  return Number(v);
}

// Does mdb-export's text `m` say the same as jetdb's value `j`?
function sameAsMdbExport(type, j, m, jet3) {
  if (type === "binary" && j !== null) return hexBeforeZero(j) === (m ?? "").toUpperCase();
  if ((type === "text" || type === "memo") && j !== null && m !== null) {
    const text = j.split("\0")[0];
    return text === m || (jet3 && jet3TextAsMdbExport(text) === m);
  }
  if (m === null) {
    // Empty memos print like nulls.
    return j === null || j === "";
  }
  switch (type) {
    case "boolean": return (m === "1") === j;
    case "byte": case "integer": case "long": return Number(m) === j;
    case "float": return near(numOf(j), Number(m), 1e-6) || (Number.isNaN(numOf(j)) && /nan/i.test(m));
    case "double": return near(numOf(j), Number(m), 1e-13) || (Number.isNaN(numOf(j)) && /nan/i.test(m));
    case "currency": case "numeric": return j !== null && Number(j) === Number(m);
    case "datetime":
      return j !== null && (roundToSecond(j) === m || j.slice(0, 19) === m ||
        (m === "1900-01-00T00:00:00" && j < "1899-12-30"));
    case "ole": return j !== null && Buffer.from(j, "base64").toString("hex").toUpperCase() === m.toUpperCase();
    case "repid":
      // mdb-export prints a GUID column as the hex of its text form, and
      // drops the last hyphen of that form.
      return j !== null && (j.toUpperCase() === m.toUpperCase() ||
        Buffer.from(m, "hex").toString("latin1").toUpperCase().replaceAll("-", "") ===
          j.toUpperCase().replaceAll("-", ""));
    default: return j === m;
  }
}

function compareTable(file, db, table, reader, jet3) {
  const where = `${file} / ${table}`;
  const j = run(jetdb, ["export", db, table]);
  if (j.code !== 0) { failures.push(`${where}: jetdb export failed: ${j.err.trim()}`); return; }
  const jrows = parseLines(j.out);
  const { columns, lines } = dumpTable(reader, table);
  const rrows = lines.map((l) => JSON.parse(l));
  tablesChecked++;
  rowsChecked += jrows.length;

  // Keys in column order, same as mdb-reader's column list.
  const names = columns.map((c) => c.name);
  for (const r of jrows.slice(0, 1)) {
    if (JSON.stringify(Object.keys(r)) !== JSON.stringify(names))
      failures.push(`${where}: columns ${JSON.stringify(Object.keys(r))} != mdb-reader ${JSON.stringify(names)}`);
  }
  if (jrows.length !== rrows.length)
    failures.push(`${where}: ${jrows.length} rows, mdb-reader has ${rrows.length}`);

  // mdb-reader: the same value forms, exactly.
  let shown = 0;
  let js = jrows.map((r) => JSON.stringify(r)), rs = rrows.map((r) => JSON.stringify(r));
  if (jet3) js = js.map((l) => l.replace(CP1252_UNDEFINED, "\ufffd"));
  if (JSON.stringify(js) !== JSON.stringify(rs)) {
    js = [...js].sort();
    rs = [...rs].sort();
  }
  for (let i = 0; i < Math.min(js.length, rs.length) && shown < 3; i++) {
    if (js[i] !== rs[i]) {
      failures.push(`${where}: differs from mdb-reader:\n  jetdb      ${js[i].slice(0, 400)}\n  mdb-reader ${rs[i].slice(0, 400)}`);
      shown++;
    }
  }

  // mdb-export: same rows within its printing precision.
  const mrows = mdbExportRows(db, table, columns);
  if (mrows.length !== jrows.length) {
    failures.push(`${where}: ${jrows.length} rows, mdb-export has ${mrows.length}`);
    return;
  }
  const rowMatches = (a, b) => columns.every((c) => sameAsMdbExport(c.type, a[c.name], b[c.name], jet3));
  let inOrder = jrows.every((r, i) => rowMatches(r, mrows[i]));
  if (inOrder) return;
  // Moved rows come where their bytes are in mdb-export's scan: match rows as a set.
  const used = new Array(mrows.length).fill(false);
  shown = 0;
  for (let i = 0; i < jrows.length && shown < 3; i++) {
    const k = mrows.findIndex((m, idx) => !used[idx] && rowMatches(jrows[i], m));
    if (k >= 0) { used[k] = true; continue; }
    const m = mrows[i];
    const c = columns.find((col) => !sameAsMdbExport(col.type, jrows[i][col.name], m[col.name], jet3));
    failures.push(`${where}: row ${i} has no match in mdb-export (same position, column ${c?.name}: ` +
      `${JSON.stringify(jrows[i][c?.name])?.slice(0, 200)} vs ${JSON.stringify(m[c?.name])?.slice(0, 200)})`);
    shown++;
  }
}

for (const file of readdirSync(corpus).filter((f) => f.endsWith(".mdb")).sort()) {
  const db = join(corpus, file);
  if (file === PASSWORD_FILE) {
    // Refused by every command, with a reason.
    for (const args of [["tables", db], ["export", db, "Table1"], ["check", db]]) {
      const r = run(jetdb, args);
      if (r.code !== 2 || (args[0] !== "check" && !/password/i.test(r.err)))
        failures.push(`${file}: jetdb ${args[0]} gave exit ${r.code} (${r.err.trim()}), expected a password refusal`);
    }
    continue;
  }
  const jet3 = isJet3(db);
  let reader;
  try { reader = openReader(db); } catch (e) { console.log(`note: mdb-reader cannot open ${file}: ${e.message}`); continue; }
  const t = run(jetdb, ["tables", db]);
  if (t.code !== 0) { failures.push(`${file}: jetdb tables failed: ${t.err.trim()}`); continue; }
  const jt = t.out.split("\n").filter((l) => l);
  const rt = reader.getTableNames();
  if (JSON.stringify([...jt].sort()) !== JSON.stringify([...rt].sort()))
    failures.push(`${file}: tables ${JSON.stringify(jt)} != mdb-reader ${JSON.stringify(rt)}`);
  const mt = run("mdb-tables", ["-1", db]).out.split("\n").filter((l) => l);
  if (JSON.stringify([...jt].sort()) !== JSON.stringify([...mt].sort()))
    failures.push(`${file}: tables ${JSON.stringify(jt)} != mdb-tables ${JSON.stringify(mt)}`);
  for (const table of jt) {
    try { compareTable(file, db, table, reader, jet3); } catch (e) { failures.push(`${file} / ${table}: ${e.message}`); }
  }
  // System tables too: they hold long values (properties, query text).
  const st = run(jetdb, ["tables", "--system", db]).out.split("\n").filter((l) => l && !jt.includes(l));
  const rst = reader.getTableNames({ normalTables: false, systemTables: true, linkedTables: false });
  if (JSON.stringify([...st].sort()) !== JSON.stringify([...rst].sort()))
    failures.push(`${file}: system tables ${JSON.stringify(st)} != mdb-reader ${JSON.stringify(rst)}`);
  for (const table of st) {
    // A column type nobody documents (0x11 in MSysAccessObjects): jetdb
    // exports its bytes; mdb-reader refuses it, so there is nothing to compare.
    try { compareTable(file, db, table, reader, jet3); } catch (e) {
      if (/Unsupported column type/.test(e.message)) { notes.add(`${table}: mdb-reader: ${e.message}`); continue; }
      failures.push(`${file} / ${table}: ${e.message}`);
    }
  }
}

console.log(`checked ${tablesChecked} tables, ${rowsChecked} rows`);
for (const n of notes) console.log(`note: not compared: ${n}`);
if (failures.length) {
  console.log(failures.join("\n"));
  process.exit(1);
}
console.log("all readers agree");
