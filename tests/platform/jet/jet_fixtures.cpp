/*
 * Supplies the Jet tests with the fixture files and with two readers' views of a file in one
 * shared shape. fixtures() unpacks the archive with tar on its first call and caches the folder,
 * or nullopt. readWithOurs walks every table through jetfile::Database and turns each value into
 * canonical text. readWithOracle runs the node script dump.mjs and parses its JSON lines into the
 * same Dump, so the two results can be compared with ==. Both readers map NULL to nullopt.
 */
#include "jet_fixtures.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "platform/jet/jet_reader.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace jet_testing {
namespace {

const fs::path kSource = TARNWICK_SOURCE_DIR;

// Renders one value in the canonical text the oracle also prints. Reals use std::to_chars without
// a precision, which gives the shortest text that reads back as the same double. Bytes become
// lowercase hex, high nibble first, so a byte 0xA5 gives "a5". Any other kind is taken as the text
// the reader already holds.
std::string canonical(const jetfile::Value& v) {
    switch (v.kind) {
        case jetfile::Value::Kind::Int:
            return std::to_string(v.i);
        case jetfile::Value::Kind::Real: {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, v.d);
            return std::string(buf, r.ptr);
        }
        case jetfile::Value::Kind::Date:
            // Subtracting 25569 days and scaling by 86400000 ms per day gives milliseconds since
            // 1970, so 25569.5 becomes ms:43200000.
            return "ms:" + std::to_string(std::llround((v.d - 25569.0) * 86400000.0));
        case jetfile::Value::Kind::Bytes: {
            static const char* hex = "0123456789abcdef";
            std::string s = "hex:";
            for (unsigned char c : v.text) s += {hex[c >> 4], hex[c & 15]};
            return s;
        }
        default:
            return v.text;
    }
}

}  // namespace

std::optional<fs::path> fixtures() {
    // The lambda runs once, on the first call; its result, nullopt included, is returned to every
    // later call.
    static const std::optional<fs::path> unpacked = []() -> std::optional<fs::path> {
        const fs::path archive = kSource / ".." / "shared" / "jet" / "jet-fixtures.tar.gz";
        if (!fs::exists(archive)) {
            std::cerr << "NOTICE: " << archive << " is absent; the Jet fixture tests are skipped\n";
            return std::nullopt;
        }
        static testing_support::TempDir dir;  // lives until the program ends
        QProcess tar;
        tar.start("tar", {"xzf", QString::fromStdString(archive.string()), "-C",
                          QString::fromStdString(dir.str())});
        // A tar that runs past 60 seconds or exits non-zero gives nullopt, with no notice.
        if (!tar.waitForFinished(60000) || tar.exitCode() != 0) return std::nullopt;
        return dir.path() / "jet-fixtures";
    }();
    return unpacked;
}

Dump readWithOurs(const fs::path& file) {
    auto db = jetfile::Database::open(file.string());
    Dump dump;
    for (const std::string& name : db->tableNames()) {
        TableRows& t = dump[name];
        for (const jetfile::Column& c : db->table(name).columns) t.columns.push_back(c.name);
        db->readRows(name, [&](const std::vector<jetfile::Value>& values) {
            Row row;
            for (const jetfile::Value& v : values)
                row.push_back(v.isNull() ? std::nullopt : std::optional(canonical(v)));
            t.rows.push_back(std::move(row));
        });
    }
    return dump;
}

std::optional<Dump> readWithOracle(const fs::path& file, int codePage) {
    const fs::path oracle = kSource / "tests" / "platform" / "jet" / "oracle";
    if (!fs::exists(oracle / "node_modules" / "mdb-reader" / "package.json")) {
        std::cerr << "NOTICE: mdb-reader is not installed (scripts/install-deps); the "
                     "comparison with the independent reader is skipped\n";
        return std::nullopt;
    }
    QProcess node;
    node.setWorkingDirectory(QString::fromStdString(oracle.string()));
    node.start("node",
               {"dump.mjs", QString::fromStdString(file.string()), QString::number(codePage)});
    if (!node.waitForStarted(10000)) {
        std::cerr << "NOTICE: node cannot be started; the independent reader is skipped\n";
        return std::nullopt;
    }
    node.waitForFinished(120000);
    // Exit code 3 means the oracle declined to run; its stderr text is printed as the notice and
    // the comparison is skipped.
    if (node.exitStatus() == QProcess::NormalExit && node.exitCode() == 3) {
        std::cerr << "NOTICE: " << node.readAllStandardError().toStdString()
                  << "the comparison with the independent reader is skipped\n";
        return std::nullopt;
    }
    // Any other failure returns an empty Dump rather than nullopt, so the caller compares against
    // it and fails instead of skipping.
    if (node.exitCode() != 0) {
        std::cerr << node.readAllStandardError().toStdString();
        return Dump{};
    }
    Dump dump;
    // Each non-empty stdout line is one JSON object with table, columns and rows; each row is an
    // array whose null entries become nullopt.
    for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        TableRows& t = dump[o["table"].toString().toStdString()];
        for (const auto& c : o["columns"].toArray())
            t.columns.push_back(c.toString().toStdString());
        for (const auto& r : o["rows"].toArray()) {
            Row row;
            for (const auto& v : r.toArray())
                row.push_back(v.isNull() ? std::nullopt
                                         : std::optional(v.toString().toStdString()));
            t.rows.push_back(std::move(row));
        }
    }
    return dump;
}

}  // namespace jet_testing
