/*
 * Makes the sample installation and serves its paths and helpers. build runs mksample's
 * makeInstallation in the temporary folder and then adds the prog folder. The path helpers name
 * the archive generations under DATA/BKUP. The second-stage stub and secondStageStatus talk
 * through files in the folder: the stub writes the status and the test waits for it. settings,
 * countOf and shellQuoted give a test the settings record, one SQLite number and a /bin/sh-quoted
 * path.
 */
#include "sample_installation.h"

#include "sample.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace fs = std::filesystem;

SampleInstallation::SampleInstallation(const Options& options) {
    // Turns build's failure reason into the exception that the constructor promises.
    if (auto made = build(options); !made) throw std::runtime_error(made.message());
}

::testing::AssertionResult SampleInstallation::build(const Options& options) {
    mksample::Options o;
    o.dir = path();
    o.firstYear = options.firstYear;
    o.years = options.years;
    o.rows = options.rows;
    o.pdfsPerMonth = options.pdfsPerMonth;
    std::string error;
    if (!mksample::makeInstallation(o, error))
        return ::testing::AssertionFailure() << "sample installation: " << error;
    // makeInstallation does not make prog; an error code turns a failure into an assertion message
    // instead of an exception.
    std::error_code ec;
    fs::create_directories(prog(), ec);
    if (ec) return ::testing::AssertionFailure() << prog() << ": " << ec.message();
    return ::testing::AssertionSuccess();
}

fs::path SampleInstallation::pdfGeneration(int year, int k) const {
    // Year 2024 and k 3 give DATA/BKUP/2024/BKPDF2024_No3.LZH.
    return yearFolder(year) / ("BKPDF" + std::to_string(year) + "_No" + std::to_string(k) + ".LZH");
}

fs::path SampleInstallation::dbGeneration(int year, int k) const {
    return yearFolder(year) / ("BKDB" + std::to_string(year) + "_No" + std::to_string(k) + ".LZH");
}

void SampleInstallation::installSecondStageWrapper(const std::string& program) const {
    const fs::path stub = dir_ / "Tarnwick2";
    fs::remove(stub);
    // The status goes to stage2.part and is then renamed to stage2.status, so a waiter that sees
    // stage2.status never reads it half written.
    writeFile(stub, "#!/bin/sh\n" + shellQuoted(program) + " --batch \"$@\" >" +
                        shellQuoted(dir_ / "stage2.out") + " 2>" +
                        shellQuoted(dir_ / "stage2.err") + "\necho $? >" +
                        shellQuoted(dir_ / "stage2.part") + "\nmv " +
                        shellQuoted(dir_ / "stage2.part") + " " +
                        shellQuoted(dir_ / "stage2.status") + "\n");
    // owner_all replaces the permissions and makes the stub executable by its owner.
    fs::permissions(stub, fs::perms::owner_all);
}

std::string SampleInstallation::secondStageStatus() const {
    const fs::path status = dir_ / "stage2.status";
    // At 1200 waits of 100 ms each, this gives up after two minutes.
    for (int i = 0; i < 1200 && !fs::exists(status); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string s = readFile(status);
    // Removing the status makes a later call wait for the next run's status, not this one's.
    fs::remove(status);
    return s;
}

settings::Settings SampleInstallation::settings() const {
    const auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    settings::Settings s;
    // Every folder setting ends in a slash, and the database paths are joined to HenDir.
    s.AppPath = q(path()) + "/";
    s.HenDir = q(data()) + "/";
    s.HenDB = s.HenDir + "ZNpdf.mdb";
    s.HenDB2 = s.HenDir + "ZNpdfLog.mdb";
    s.HenDB3 = s.HenDir + "ZNPass.mdb";
    s.HenDB4 = s.HenDir + "ZNpdfBun.mdb";
    s.PdfDir = q(pdf()) + "/";
    return s;
}

long long countOf(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    // sqlite3_close is called even when the open failed, because sqlite3_open_v2 may still return
    // a handle, and closing a null handle does nothing.
    sqlite3_close(db);
    return n;
}

std::string shellQuoted(const fs::path& p) {
    std::string q = "'";
    // Each ' becomes '\'', which closes the quote, adds an escaped quote and reopens it, so a'b
    // becomes 'a'\''b'.
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace testing_support
