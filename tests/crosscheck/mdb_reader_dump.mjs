// Dumps a table with the independent reader mdb-reader as JSON Lines, in the
// value forms of `jetdb export`. Usage: node mdb_reader_dump.mjs DB TABLE
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import MDBReader from "mdb-reader";

// Shortest decimal that reads back to the same single-precision value.
export function singleText(v) {
  for (let p = 1; p <= 9; p++) {
    const s = Number(v.toPrecision(p));
    if (Math.fround(s) === v) return JSON.stringify(s);
  }
  return JSON.stringify(v);
}

function pad(n, w) {
  return String(n).padStart(w, "0");
}

export function dateText(d) {
  const ms = d.getUTCMilliseconds();
  const base = `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}T` +
    `${pad(d.getUTCHours(), 2)}:${pad(d.getUTCMinutes(), 2)}:${pad(d.getUTCSeconds(), 2)}`;
  return ms ? `${base}.${pad(ms, 3)}` : base;
}

// mdb-reader reads a date/time as days on one line from 1899-12-30; the
// platform reads the whole days with their sign and the fraction's
// magnitude as the time of that day (-1.25: 1899-12-29 06:00, where
// mdb-reader has 1899-12-28 18:00). The same instant in the platform's
// reading.
const EPOCH_1899 = Date.UTC(1899, 11, 30);
const DAY_MS = 86400000;
export function platformDate(d) {
  const t = d.getTime() - EPOCH_1899;
  if (t >= 0 || t % DAY_MS === 0) return d;
  const days = Math.floor(-t / DAY_MS);
  return new Date(EPOCH_1899 - days * DAY_MS + (-t - days * DAY_MS));
}

// "123.4" -> "123.4000" (currency carries 4 decimals).
export function fixedDecimals(s, scale) {
  let neg = s.startsWith("-");
  if (neg) s = s.slice(1);
  let [i, f = ""] = s.split(".");
  f = (f + "0".repeat(scale)).slice(0, scale);
  i = i.replace(/^0+(?=\d)/, "");
  if (/^0*$/.test(i + f)) neg = false;
  return (neg ? "-" : "") + i + (scale ? "." + f : "");
}

function nonFinite(v) {
  if (Number.isNaN(v)) return '"NaN"';
  return v > 0 ? '"Infinity"' : '"-Infinity"';
}

export function valueJson(type, v, column) {
  if (v === null || v === undefined) return "null";
  switch (type) {
    case "boolean": return v ? "true" : "false";
    case "byte": case "integer": case "long": return String(v);
    case "float": return Number.isFinite(v) ? singleText(v) : nonFinite(v);
    case "double": return Number.isFinite(v) ? JSON.stringify(v) : nonFinite(v);
    case "currency": return JSON.stringify(fixedDecimals(String(v), 4));
    case "numeric": return JSON.stringify(fixedDecimals(String(v), column.scale ?? 0));
    case "datetime": return JSON.stringify(dateText(platformDate(v)));
    case "binary": case "ole": return JSON.stringify(Buffer.from(v).toString("base64"));
    case "repid": {
      // mdb-reader gives GUIDs without braces.
      const g = String(v).toUpperCase();
      return JSON.stringify(g.startsWith("{") ? g : `{${g}}`);
    }
    default: return JSON.stringify(String(v));
  }
}

export function openReader(path) {
  return new MDBReader(readFileSync(path));
}

export function dumpTable(reader, name) {
  const table = reader.getTable(name);
  const columns = table.getColumns();
  const lines = [];
  for (const row of table.getData()) {
    const parts = columns.map((c) => JSON.stringify(c.name) + ":" + valueJson(c.type, row[c.name], c));
    lines.push("{" + parts.join(",") + "}");
  }
  return { columns, lines };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [db, name] = process.argv.slice(2);
  if (!db || !name) {
    process.stderr.write("usage: node mdb_reader_dump.mjs DB TABLE\n");
    process.exit(2);
  }
  const { lines } = dumpTable(openReader(db), name);
  process.stdout.write(lines.map((l) => l + "\n").join(""));
}
