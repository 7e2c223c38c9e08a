// Makes mdb-reader hand Jet 3 text over byte for byte (as Latin-1 characters) instead of
// decoding it as Windows-1252, so that the caller can decode it in the file's code page.
export async function load(url, context, nextLoad) {
    if (url.endsWith("/dependencies/iconv-lite/index.js")) {
        return {
            format: "module",
            shortCircuit: true,
            source: "export function decodeWindows1252(b) { return b.toString('latin1'); }",
        };
    }
    return nextLoad(url, context);
}
