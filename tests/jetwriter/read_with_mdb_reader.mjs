// Reads a Jet file with the npm package mdb-reader and prints every user table as JSON:
//   node read_with_mdb_reader.mjs <folder holding node_modules> <file.mdb> [summary]
// {"tables": {"<name>": {"rowCount": n, "columns": [{"name", "type", "size"}], "rows": [[...]]}}}
// Values: text as decoded, dates as the stored day number (to the millisecond), currency as
// mdb-reader's decimal text, booleans, numbers, null. mdb-reader decodes Jet 3 text as
// CP1252, which loses bytes that CP932 needs; for Jet 3 its byte table is made the identity
// so that the raw bytes come through and are decoded here with the WHATWG Shift_JIS table
// (the CP932 mapping). With "summary", each table's rows are left out and "rowsRead", its
// first row and its last row are given instead.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [prefix, file, mode] = process.argv.slice(2);
const bytes = readFileSync(file);
const jet3 = bytes[0x14] === 0;

if (jet3) {
    const original = Buffer.from;
    Buffer.from = function (value, encoding, ...rest) {
        if (typeof value === "string" && encoding === "ucs2" && value.length === 256 &&
            value.charCodeAt(65) === 65) {
            const identity = Buffer.alloc(512);
            for (let i = 0; i < 256; ++i) identity[2 * i] = i;
            return identity;
        }
        return original.call(Buffer, value, encoding, ...rest);
    };
}
const sjis = new TextDecoder("shift_jis", { fatal: true });
const text = (s) => (jet3 ? sjis.decode(Buffer.from(s, "latin1")) : s);

const entry = path.join(prefix, "node_modules", "mdb-reader", "lib", "node", "index.js");
const { default: MDBReader } = await import(pathToFileURL(entry).href);
const reader = new MDBReader(bytes);
const out = { tables: {} };
for (const rawName of reader.getTableNames()) {
    const table = reader.getTable(rawName);
    const columns = table.getColumns();
    const rows = table.getData().map((row) =>
        columns.map((c) => {
            const v = row[c.name];
            if (v === null || v === undefined) return null;
            if (v instanceof Date) return v.getTime() / 86400000 + 25569;
            if (typeof v === "string" && (c.type === "text" || c.type === "memo")) return text(v);
            return v;
        }));
    const entry = {
        rowCount: table.rowCount,
        columns: columns.map((c) => ({ name: text(c.name), type: c.type, size: c.size })),
    };
    if (mode === "summary") {
        entry.rowsRead = rows.length;
        entry.first = rows[0] ?? null;
        entry.last = rows[rows.length - 1] ?? null;
    } else {
        entry.rows = rows;
    }
    out.tables[text(rawName)] = entry;
}
process.stdout.write(JSON.stringify(out));
