/*
 * Wraps the mdbtools command-line programs and a node script around mdb-reader so that tests can
 * read a Jet file back. Each tool call is built as a shell command line, with paths and table
 * names put through shellQuoted and kEnv in front. It then goes through checked, which runs it
 * with run and throws on any nonzero status. parseCsv splits mdb-export's CSV text into rows of
 * fields. mdbReaderRead passes the folder from mdbReaderPrefix to the node script and parses what
 * the script prints as JSON.
 */
#include "readers.h"

#include <QJsonDocument>

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace jetcheck {
namespace {

// Jet 3 text is CP932 in our files; libmdb's default would be CP1252.
const char* const kEnv = "MDB_JET3_CHARSET=CP932 ";

// A status of -1 from run also throws: popen failed, or the command was ended by a signal.
std::string checked(const std::string& command) {
    std::string out;
    const int status = run(command, out);
    if (status != 0) throw std::runtime_error(command + ": exit status " + std::to_string(status));
    return out;
}

// RFC 4180 records as mdb-export writes them: fields in double quotes may hold commas,
// line breaks and doubled quotes.
std::vector<std::vector<std::string>> parseCsv(const std::string& s) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // `any` marks that the current line has begun. A newline that ends the text then adds no empty
    // row, while a last line without a newline still becomes a row: "a,b\n" and "a,b" both give
    // one row {"a","b"}.
    bool inQuotes = false, any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inQuotes) {
            // Inside quotes, a doubled quote stands for one quote character, and the second quote
            // is skipped.
            if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            inQuotes = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // Closes a last record that has no line break after it.
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

int run(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    // A command ended by a signal gives -1, the same as one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const fs::path& p) {
    std::string q = "'";
    // Each single quote ends the quoted run, adds an escaped quote and opens a new run, so a'b
    // becomes 'a'\''b'.
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool haveMdbTools() {
    return std::system(
               "command -v mdb-export >/dev/null 2>&1 && "
               "command -v mdb-tables >/dev/null 2>&1") == 0;
}

std::string mdbReaderPrefix() {
    const char* env = std::getenv("TW_MDB_READER_PREFIX");
    // An empty TW_MDB_READER_PREFIX counts as unset and falls back to the built-in default.
    const std::string prefix = env && *env ? env : TW_MDB_READER_DEFAULT;
    std::error_code ec;
    // The error_code overload makes an unreadable path count as missing instead of throwing.
    if (!fs::exists(fs::path(prefix) / "node_modules" / "mdb-reader" / "package.json", ec))
        return {};
    if (std::system("command -v node >/dev/null 2>&1") != 0) return {};
    return prefix;
}

std::vector<std::string> mdbTables(const fs::path& file) {
    const std::string out = checked(kEnv + std::string("mdb-tables -1 ") + shellQuoted(file));
    std::vector<std::string> names;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        // Empty lines give no name.
        if (end > start) names.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// -D and -T use the same format, so dates and date-times both come out as comparable text.
static std::string exportCommand(const fs::path& file, const std::string& table) {
    return kEnv + std::string("mdb-export -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' ") +
           shellQuoted(file) + " " + shellQuoted(table);
}

std::vector<std::vector<std::string>> mdbExport(const fs::path& file, const std::string& table) {
    return parseCsv(checked(exportCommand(file, table)));
}

std::pair<size_t, std::vector<std::string>> mdbExportSummary(const fs::path& file,
                                                             const std::string& table) {
    const std::string out = checked(exportCommand(file, table));
    // Counts every newline, header included. For "h\nr1\nr2\n" this gives 3, and the function
    // returns 2 rows.
    const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    // Searches from the character before the final newline, so `end` is the break before the last
    // line. In "h\nr1\nr2\n" that is index 4, leaving "r2\n".
    const size_t end = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
    const auto last = parseCsv(end == std::string::npos ? out : out.substr(end + 1));
    // With only a header line there is no earlier break, so the header itself comes back as the
    // last row.
    return {lines > 0 ? lines - 1 : 0, last.empty() ? std::vector<std::string>{} : last.back()};
}

std::string mdbSchema(const fs::path& file, const std::string& table) {
    std::string cmd = kEnv + std::string("mdb-schema --no-relations ") + shellQuoted(file);
    if (!table.empty()) cmd += " -T " + shellQuoted(table);
    // mdb-schema's stderr is thrown away; only its exit status and stdout count.
    return checked(cmd + " 2>/dev/null");
}

QJsonObject mdbReaderRead(const fs::path& file, bool summary) {
    const std::string script =
        std::string(TARNWICK_SOURCE_DIR) + "/tests/jetwriter/read_with_mdb_reader.mjs";
    const std::string out =
        checked("node " + shellQuoted(script) + " " + shellQuoted(mdbReaderPrefix()) + " " +
                shellQuoted(file) + (summary ? " summary" : ""));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &err);
    // Output that is not JSON throws. A JSON value that is not an object yields an empty
    // QJsonObject.
    if (err.error != QJsonParseError::NoError)
        throw std::runtime_error("mdb-reader's output is not JSON: " +
                                 err.errorString().toStdString());
    return doc.object();
}

}  // namespace jetcheck
