// The independent reader: prints every user table of a Jet file as JSON, one table per
// line: {"table", "columns", "rows"} with every value as canonical text (null for NULL).
// Usage: node dump.mjs FILE CODEPAGE   (CODEPAGE: the Jet 3 text's code page, e.g. 932)
import * as nodeModule from "node:module";
import { readFileSync } from "node:fs";

// Module hooks need Node 20.6 or later; exit status 3 tells the tests to skip.
if (typeof nodeModule.register !== "function") {
    process.stderr.write("node " + process.version + " cannot hook modules (20.6 or later needed)\n");
    process.exit(3);
}
nodeModule.register("./bytes-loader.mjs", import.meta.url);
const { default: MDBReader } = await import("mdb-reader");

const [file, codePage] = process.argv.slice(2);
const decoder = new TextDecoder(codePage === "932" ? "shift_jis" : "windows-1252");
const bytes = readFileSync(file);
const reader = new MDBReader(bytes);
// Jet 4 text is already decoded; Jet 3 text (version byte 0) arrives as Latin-1
// characters, one per byte.
const jet3 = bytes[0x14] === 0;
const text = (s) => (jet3 ? decoder.decode(Buffer.from(s, "latin1")) : s);

function canon(v) {
    if (v === null || v === undefined) return null;
    if (typeof v === "boolean") return v ? "1" : "0";
    if (typeof v === "number") return String(v);
    if (typeof v === "bigint") return v.toString();
    if (v instanceof Date) return "ms:" + v.getTime();
    if (Buffer.isBuffer(v)) return "hex:" + v.toString("hex");
    if (typeof v === "string") return text(v);
    return JSON.stringify(v);
}

for (const name of reader.getTableNames()) {
    const table = reader.getTable(name);
    const columns = table.getColumns();
    const rows = table.getData().map((r) => columns.map((c) => {
        const v = r[c.name];
        return c.type === "text" || c.type === "memo" ? (v === null ? null : text(v)) : canon(v);
    }));
    process.stdout.write(JSON.stringify({
        table: text(name),
        columns: columns.map((c) => text(c.name)),
        types: columns.map((c) => c.type),
        rows,
    }) + "\n");
}
