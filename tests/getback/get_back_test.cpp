// Checking the BKUP folder's archives and finding and restoring files from them, on a small
// installation of two years with several generations.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "getback/database_check.h"
#include "getback/get_back.h"
#include "getback/receipts.h"
#include "lha_test_util.h"
#include "platform/lha/unlha.h"
#include "sample_installation.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// What a command wrote to stdout and stderr.
struct Output {
    // Each `capture` replaces both fields, so an `Output` can be reused across calls.
    std::string out, err;
};

// The stream is rewound because the command's writes leave it at the end. The file is closed here,
// so each temporary file serves one capture only.
std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Both streams are fresh temporary files for every run. The command's status is returned
// unchanged.
template <class F>
int capture(Output& o, F run) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = run(out, err);
    o.out = drain(out);
    o.err = drain(err);
    return status;
}

// A database with a few rows, as the second stage archives it.
std::string databaseBytes(const fs::path& scratch) {
    // The scratch file is removed first, since CREATE TABLE would fail on a table left from an
    // earlier call. Return codes are not checked.
    sqlite3* db = nullptr;
    fs::remove(scratch);
    sqlite3_open(scratch.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                 "INSERT INTO t SELECT i, printf('row %d', i) FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return readFile(scratch);
}

class GetBack : public ::testing::Test {
  protected:
    // Order matters here. No2 is packed from the older copy of the 2023 PDF before that PDF is
    // rewritten, so No2 keeps "watanabe 2023 old" and No1 the newer text.
    void SetUp() override {
        // 2023: two generations of the PDF archive; 2024: one, and a database archive.
        pdf("2023/B03/R_渡辺電機_0301.pdf", "watanabe 2023 old", 1678000000);
        pack("BKUP/2023/BKPDF2023_No2.LZH", "PDF", {"2023/B03"});
        pdf("2023/B03/R_渡辺電機_0301.pdf", "watanabe 2023", 1678100000);
        pdf("2023/B04/R_Other.PDF", "other 2023", 1680300000);
        pack("BKUP/2023/BKPDF2023_No1.LZH", "PDF", {"2023/B03", "2023/B04"});
        // A 60000-byte sample, whose size the find test later looks for in the listing.
        pdf("2024/B03/R_渡辺電機_0315.pdf", lha_test::sampleBytes(60000, 3, true), 1710460800);
        pack("BKUP/2024/BKPDF2024_No1.LZH", "PDF", {"2024/B03"});
        writeFile(tmp / "DB/ZNpdf.mdb", databaseBytes(tmp / "scratch.db"));
        pack("BKUP/2024/BKDB2024_No1.LZH", "DB", {"ZNpdf.mdb"});
    }
    void pdf(const std::string& rel, const std::string& bytes, std::int64_t mtime) {
        writeFile(tmp / ("PDF/" + rel), bytes);
        lha_test::setMtime(tmp / ("PDF/" + rel), mtime);
    }
    // The list file rp.lst is rewritten for each archive. The archive's folder is made first, and
    // entries are named relative to `base`.
    void pack(const std::string& archive, const std::string& base,
              const std::vector<std::string>& rels) {
        fs::create_directories((tmp / archive).parent_path());
        lha_test::writeList(tmp / "rp.lst", tmp / base, rels, "*.*");
        ASSERT_EQ(lha_test::unlha('a', tmp / archive, tmp / "rp.lst"), lha::kUnlhaOk) << archive;
    }
    int check(Output& o, std::optional<int> year = std::nullopt,
              const getback::CheckOptions& options = {}) {
        return capture(o, [&](std::FILE* out, std::FILE* err) {
            return getback::check(bkup, year, out, err, options);
        });
    }
    int find(Output& o, const getback::FindOptions& opt) {
        return capture(
            o, [&](std::FILE* out, std::FILE* err) { return getback::find(bkup, opt, out, err); });
    }
    // `tmp` is declared before `bkup`, so it is built first and `bkup` can be set from it.
    testing_support::TempDir tmp;
    fs::path bkup = tmp / "BKUP";
};

}  // namespace

TEST_F(GetBack, CheckOfASoundInstallationTestsEveryArchiveAndChangesNothing) {
    // The whole BKUP tree is read before and after the check, to prove the check writes nothing.
    const auto before = lha_test::readTree(bkup);
    Output o;
    EXPECT_EQ(check(o), 0) << o.out << o.err;
    for (const char* name :
         {"BKPDF2023_No1.LZH", "BKPDF2023_No2.LZH", "BKPDF2024_No1.LZH", "BKDB2024_No1.LZH"})
        EXPECT_NE(o.out.find(name), std::string::npos) << name << "\n" << o.out;
    EXPECT_NE(o.out.find("4 archives, all sound"), std::string::npos) << o.out;
    EXPECT_EQ(lha_test::readTree(bkup), before) << "read-only";
    EXPECT_EQ(check(o, 2023), 0);
    EXPECT_EQ(o.out.find("2024"), std::string::npos) << o.out;
    // A year with no archives at all gives exit status 1.
    EXPECT_EQ(check(o, 2019), 1) << "no archive of that year";
}

TEST_F(GetBack, CheckNamesEveryKindOfDamage) {
    // A truncated generation, a flipped byte in an entry, a database that fails its
    // integrity check, a missing generation.
    const fs::path no2 = bkup / "2023/BKPDF2023_No2.LZH";
    std::string bytes = readFile(no2);
    // Half of the first generation's bytes are dropped, which is reported as truncated.
    writeFile(no2, bytes.substr(0, bytes.size() / 2));
    const fs::path pdf2024 = bkup / "2024/BKPDF2024_No1.LZH";
    bytes = readFile(pdf2024);
    // One bit is flipped in the middle of the archive, so the report names the entry that holds
    // it.
    bytes[bytes.size() / 2] ^= 0x20;
    writeFile(pdf2024, bytes);
    std::string db = readFile(tmp / "DB/ZNpdf.mdb");
    // Bytes 4096 to 8191 are overwritten, then the database is packed again. The archive stays
    // sound, but the database inside it fails its integrity check.
    std::fill(db.begin() + 4096, db.begin() + 8192, '\x55');  // page 2 of the table
    writeFile(tmp / "DB/ZNpdf.mdb", db);
    pack("BKUP/2024/BKDB2024_No1.LZH", "DB", {"ZNpdf.mdb"});
    // Generation 1 is renamed to 3, leaving a hole at No1 that must be reported as missing.
    fs::rename(bkup / "2023/BKPDF2023_No1.LZH", bkup / "2023/BKPDF2023_No3.LZH");

    Output o;
    EXPECT_EQ(check(o), 4) << o.out << o.err;
    struct {
        const char* archive;
        const char* why;
    } named[] = {
        {"BKPDF2023_No1.LZH", "missing"},
        {"BKPDF2023_No2.LZH", "truncated"},
        {"BKPDF2024_No1.LZH", "2024/B03/R_渡辺電機_0315.pdf"},
        {"BKDB2024_No1.LZH", "ZNpdf.mdb: database integrity check"},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.archive);
        // Damaged archives are listed indented by six spaces, as the name followed by a colon. The
        // reason is searched for after that point.
        const std::string line = std::string("      ") + n.archive + ": ";
        const auto at = o.out.find(line);
        ASSERT_NE(at, std::string::npos) << o.out;
        EXPECT_NE(o.out.find(n.why, at), std::string::npos) << o.out;
    }
    const auto no3 = o.out.find("BKPDF2023_No3.LZH");
    ASSERT_NE(no3, std::string::npos) << o.out;
    EXPECT_NE(o.out.substr(no3, o.out.find('\n', no3) - no3).find("sound"), std::string::npos)
        << "the generation after the hole is still checked\n"
        << o.out;
    // The total of 5 counts the four files on disk plus the missing generation.
    EXPECT_NE(o.err.find("4 of 5 archives damaged or missing"), std::string::npos) << o.err;
    Output fromDisk;
    getback::CheckOptions onDisk;
    // A zero memory budget makes the check read databases from disk. The table must not change
    // because of that.
    onDisk.inMemory = 0;
    EXPECT_EQ(check(fromDisk, std::nullopt, onDisk), 4);
    EXPECT_EQ(fromDisk.out, o.out) << "a database too large for memory is checked the same";
}

// A database stored alike in several generations is integrity-checked once and each of
// them gets that result, a failure included; one of the same size whose bytes differ is
// checked on its own. However the checks are spread (from memory on several workers with
// little memory to spare, from disk, every one checked again), the table is the same.
TEST_F(GetBack, CheckReusesTheResultForIdenticalDatabasesOnly) {
    std::string db = readFile(tmp / "DB/ZNpdf.mdb");
    const fs::path scratch = tmp / "scratch.db";
    writeFile(scratch, db);
    sqlite3* c = nullptr;
    sqlite3_open(scratch.c_str(), &c);
    sqlite3_exec(c, "UPDATE t SET v = 'ROW 5' WHERE id = 5", nullptr, nullptr, nullptr);
    sqlite3_close(c);
    const std::string sound = readFile(scratch);
    ASSERT_EQ(sound.size(), db.size());
    ASSERT_NE(sound, db);
    // The one-row edit keeps the sound copy the same size as the original but changes its bytes.
    // Only the damaged bytes are then written back to the database file.
    std::fill(db.begin() + 4096, db.begin() + 8192, '\x55');
    writeFile(tmp / "DB/ZNpdf.mdb", db);
    pack("BKUP/2024/BKDB2024_No1.LZH", "DB", {"ZNpdf.mdb"});
    // A new time gives the No2 archive a different header. So No1 and No2 differ as archives while
    // holding the same database bytes.
    lha_test::setMtime(tmp / "DB/ZNpdf.mdb", 1700000000);  // a later pass: another header
    pack("BKUP/2024/BKDB2024_No2.LZH", "DB", {"ZNpdf.mdb"});
    writeFile(tmp / "DB/ZNpdf.mdb", sound);
    pack("BKUP/2024/BKDB2024_No3.LZH", "DB", {"ZNpdf.mdb"});
    ASSERT_NE(readFile(bkup / "2024/BKDB2024_No1.LZH"), readFile(bkup / "2024/BKDB2024_No2.LZH"));

    // `checked` is how many integrity checks actually ran. With reuse, No1 and No2 share one check
    // and No3 has its own, so 2; without reuse, all three run.
    struct Case {
        const char* how;
        std::uint64_t inMemory;
        unsigned workers;
        bool reuse;
        int checked;
    } cases[] = {
        {"in memory", std::uint64_t{128} << 20, 0, true, 2},
        {"three workers, room for one database", db.size(), 3, true, 2},
        {"from disk", 0, 0, true, 2},
        {"every one checked", std::uint64_t{128} << 20, 0, false, 3},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        getback::CheckStats stats;
        getback::CheckOptions options;
        options.inMemory = c.inMemory;
        options.workers = c.workers;
        options.reuseChecks = c.reuse;
        options.stats = &stats;
        Output o;
        // Year 2024 has four archives, the PDF one and three databases. Two of the databases are
        // damaged, so the exit status is 4.
        EXPECT_EQ(check(o, 2024, options), 4) << o.out << o.err;
        EXPECT_EQ(stats.databases, 3);
        EXPECT_EQ(stats.checked, c.checked);
        for (const char* damaged : {"BKDB2024_No1.LZH: ZNpdf.mdb: database integrity check",
                                    "BKDB2024_No2.LZH: ZNpdf.mdb: database integrity check"})
            EXPECT_NE(o.out.find(damaged), std::string::npos) << damaged << "\n" << o.out;
        EXPECT_EQ(o.out.find("BKDB2024_No3.LZH: "), std::string::npos) << o.out;
        EXPECT_NE(o.err.find("2 of 4 archives damaged"), std::string::npos) << o.err;
        // The first case's output is the reference that every other case must match exactly.
        if (first.empty()) first = o.out;
        EXPECT_EQ(o.out, first);
    }
}

// Buffers kept for reuse count against the memory budget; a database larger than any of
// them must not wait for ever behind them.
TEST(DatabaseChecks, ALargeDatabaseAfterSmallOnesIsCheckedWithinTheBudget) {
    testing_support::TempDir tmp;
    auto database = [&](int rows) {
        sqlite3* c = nullptr;
        const fs::path file = tmp / ("rows" + std::to_string(rows) + ".db");
        sqlite3_open(file.c_str(), &c);
        const std::string sql =
            "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(rows) + ") INSERT INTO t SELECT i, printf('row %d', i) FROM n;";
        sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(c);
        return readFile(file);
    };
    const std::string small = database(50), large = database(3000);
    ASSERT_GT(large.size(), 4 * small.size());
    // The budget holds the large database and one small one. The buffers kept from the small
    // checks must not block the large one for ever.
    getback::DatabaseChecks checks(4, large.size() + small.size(), false);
    auto submit = [&](const std::string& bytes) {
        // The buffer comes from the checker, so its size counts against the budget.
        lha::ByteBuffer b = checks.buffer(bytes.size());
        b.assign(bytes.begin(), bytes.end());
        return checks.inMemory(std::move(b), {});
    };
    std::vector<std::shared_future<std::string>> smalls;
    for (int i = 0; i < 5; ++i) smalls.push_back(submit(small));
    // All small checks finish before the large one is submitted, so their buffers are back with
    // the checker by then.
    for (auto& r : smalls) EXPECT_EQ(r.get(), "ok");
    EXPECT_EQ(submit(large).get(), "ok");
    EXPECT_EQ(checks.checked(), 6);
}

// The installation is found as a pass finds it: the user's store first, then the site's;
// settings that cannot be read stop the command instead of checking some default folder.
TEST_F(GetBack, FindsTheInstallationThroughTheSitesStoreAndRefusesUnreadableSettings) {
    // The user's store exists but holds no settings, so the site's KALVO.ini and FendralM.ini are
    // read. HenDir points at this installation.
    const fs::path user = tmp / "user" / "Fendral";
    const fs::path site = tmp / "site" / "Fendral";
    fs::create_directories(user);
    writeFile(site / "KALVO.ini", "[DIR]\r\nFendralM=FendralM\r\n");
    writeFile(site / "FendralM.ini", "[DIR]\r\nHenDir=" + tmp.str() + "/\r\n");
    const QString program = QString::fromStdString((tmp / "prog").string());
    EXPECT_EQ(getback::runGetBack({"Tarnwick", "--check", "--year", "2024"}, user, program, {site}),
              0);
    // A folder where the user's settings file belongs cannot be read as one.
    fs::create_directories(user / "KALVO.ini");
    // A folder in place of the user's settings file stops the command with status 2.
    EXPECT_EQ(getback::runGetBack({"Tarnwick", "--check"}, user, program, {site}), 2);
}

TEST_F(GetBack, FindListsMatchingEntriesOfTheNewestGenerationOrOfAll) {
    Output o;
    getback::FindOptions opt;
    opt.pattern = "*渡辺*";
    // By default only the newest generation is searched, so 2023's No1 is listed and its No2 is
    // not.
    EXPECT_EQ(find(o, opt), 0) << o.err;
    EXPECT_NE(o.out.find("BKPDF2023_No1.LZH"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("2024/B03/R_渡辺電機_0315.pdf"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("60000"), std::string::npos) << "the size: " << o.out;
    EXPECT_EQ(o.out.find("BKPDF2023_No2.LZH"), std::string::npos) << o.out;

    // Now every generation is searched, but only for 2023.
    opt.allGenerations = true;
    opt.year = 2023;
    EXPECT_EQ(find(o, opt), 0);
    EXPECT_NE(o.out.find("BKPDF2023_No2.LZH"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("2024/"), std::string::npos) << o.out;

    opt = {};
    opt.pattern = "*/r_other.pdf";
    // Matching is case-sensitive by default, so a lower-case pattern finds nothing and gives
    // status 1. `foldCase` makes it match.
    EXPECT_EQ(find(o, opt), 1) << o.out;
    EXPECT_NE(o.err.find("no entry matches"), std::string::npos) << o.err;
    opt.foldCase = true;
    EXPECT_EQ(find(o, opt), 0) << o.err;
    // A pattern without wildcards matches an entry's whole name, here the database in
    // BKDB2024_No1.
    opt.pattern = "ZNpdf.mdb";
    EXPECT_EQ(find(o, opt), 0) << o.err;
    EXPECT_NE(o.out.find("BKDB2024_No1.LZH"), std::string::npos) << o.out;
}

TEST_F(GetBack, RestoreBringsBackTheNewestCopyWithItsTimeAndNeverOverwrites) {
    Output o;
    getback::FindOptions opt;
    opt.pattern = "*渡辺*";
    opt.allGenerations = true;
    opt.restoreTo = tmp / "restore";
    ASSERT_EQ(find(o, opt), 0) << o.out << o.err;
    // Across generations, the newest copy wins: generation 1 over the older one in 2.
    EXPECT_EQ(readFile(tmp / "restore/2023/B03/R_渡辺電機_0301.pdf"), "watanabe 2023")
        << "generation 1, not the older copy in 2";
    EXPECT_EQ(readFile(tmp / "restore/2024/B03/R_渡辺電機_0315.pdf"),
              readFile(tmp / "PDF/2024/B03/R_渡辺電機_0315.pdf"));
    struct stat st;
    ASSERT_EQ(::stat((tmp / "restore/2024/B03/R_渡辺電機_0315.pdf").c_str(), &st), 0);
    // The restored file keeps the modification time stored in the archive.
    EXPECT_EQ(st.st_mtime, 1710460800);

    writeFile(tmp / "restore/2023/B03/R_渡辺電機_0301.pdf", "the operator's own");
    // An existing file at the target gives status 10, and its content stays as it was.
    EXPECT_EQ(find(o, opt), 10) << o.err;
    EXPECT_NE(o.err.find("not overwritten"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(tmp / "restore/2023/B03/R_渡辺電機_0301.pdf"), "the operator's own");

    opt.pattern = "ZNpdf.mdb";
    ASSERT_EQ(find(o, opt), 0) << o.err;
    // The database entry has no year folder of its own, so it is restored below 2024.
    EXPECT_EQ(readFile(tmp / "restore/2024/ZNpdf.mdb"), readFile(tmp / "DB/ZNpdf.mdb"))
        << "a database comes back below its year";
}

TEST_F(GetBack, FindNamesADamagedArchiveAndExitsFour) {
    const fs::path a = bkup / "2024/BKPDF2024_No1.LZH";
    const std::string bytes = readFile(a);
    // The last 100 bytes are cut off. Status 4 names the damaged archive, while entries of the
    // other archives are still listed.
    writeFile(a, bytes.substr(0, bytes.size() - 100));
    Output o;
    getback::FindOptions opt;
    opt.pattern = "*";
    EXPECT_EQ(find(o, opt), 4);
    EXPECT_NE(o.err.find("BKPDF2024_No1.LZH: damaged"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("2023/B03/R_渡辺電機_0301.pdf"), std::string::npos) << "others listed";
}

// The search by receipt on a sample installation of two years: each year's BKDB archive
// holds the main database cut to that year, its BKPDF archive the year's PDFs.
class ReceiptSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sample is two years of 600 rows, with three PDFs a month.
        ASSERT_TRUE(inst.build({.firstYear = 2023, .years = 2, .rows = 600, .pdfsPerMonth = 3}));
        for (int year : {2023, 2024}) {
            const std::string y = std::to_string(year);
            const fs::path copy = tmp / ("copy" + y + "/ZNpdf.mdb");
            fs::create_directories(copy.parent_path());
            fs::copy_file(inst.data() / "ZNpdf.mdb", copy);
            // Each year's copy keeps only the rows of that year, in both tables. So every BKDB
            // archive holds one year's receipts.
            std::string sql = "DELETE FROM 領収書 WHERE 日付 NOT LIKE '" + y +
                              "%'; DELETE FROM 発行領収書 WHERE 日付 NOT LIKE '" + y + "%';";
            if (year == 2024)  // a full-width and a half-width name; a PDF the archive lacks
                sql +=
                    "CREATE TEMP TABLE x AS SELECT * FROM 領収書 LIMIT 1;"
                    "UPDATE x SET 仕入先名 = 'ＡＢＣ商事', 金額 = 7, ファィル名１ = 'R_gone.pdf';"
                    "INSERT INTO 領収書 SELECT * FROM x;"
                    "UPDATE x SET 仕入先名 = 'ﾃﾞﾝｷ工房', 金額 = 8, ファィル名１ = '';"
                    "INSERT INTO 領収書 SELECT * FROM x;";
            // The 2024 copy also gets two rows built from an existing one. One has a full-width
            // party name and a PDF that is in no archive; the other has a half-width name and no
            // PDF.
            exec(copy, sql);
            fs::create_directories(bkup / y);
            lha_test::writeList(tmp / "rp.lst", copy.parent_path(), {"ZNpdf.mdb"}, "*.*");
            ASSERT_EQ(lha_test::unlha('a', bkup / y / ("BKDB" + y + "_No1.LZH"), tmp / "rp.lst"),
                      lha::kUnlhaOk);
            // The year's folder is packed with only *.pdf files, into the BKPDF archive of that
            // year.
            lha_test::writeList(tmp / "rp.lst", inst.pdf(), {y}, "*.pdf");
            ASSERT_EQ(lha_test::unlha('a', bkup / y / ("BKPDF" + y + "_No1.LZH"), tmp / "rp.lst"),
                      lha::kUnlhaOk);
        }
    }
    static void exec(const fs::path& db, const std::string& sql) {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
        sqlite3_free(msg);
        sqlite3_close(c);
    }
    // "table 日付 金額" of the rows a plain SQL query over the archived copies returns.
    std::multiset<std::string> expected(const std::string& where) {
        std::multiset<std::string> out;
        for (const char* y : {"2023", "2024"}) {
            sqlite3* c = nullptr;
            sqlite3_open((tmp / (std::string("copy") + y + "/ZNpdf.mdb")).c_str(), &c);
            for (const auto& [t, p] : {std::pair<std::string, std::string>{"領収書", "仕入先名"},
                                       {"発行領収書", "得意先名"}}) {
                // PARTY stands for each table's own party column, so one condition serves both
                // tables.
                std::string w = where;
                for (std::size_t at; (at = w.find("PARTY")) != std::string::npos;)
                    w.replace(at, 5, p);
                sqlite3_stmt* st = nullptr;
                const std::string sql = "SELECT 日付, 金額 FROM " + t + " WHERE " + w;
                EXPECT_EQ(sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
                // Each row is written as "table date amount", the same form `listed` makes from
                // the search output.
                while (sqlite3_step(st) == SQLITE_ROW)
                    out.insert(t + " " + reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) +
                               " " + std::to_string(sqlite3_column_int64(st, 1)));
                sqlite3_finalize(st);
            }
            sqlite3_close(c);
        }
        return out;
    }
    // The same from the search's listing.
    static std::multiset<std::string> listed(const std::string& out) {
        std::multiset<std::string> rows;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // Empty lines, indented detail lines and "restored" lines are skipped. From a receipt
            // line, the second and third words and the last word are kept.
            if (line.empty() || line[0] == ' ' || line.rfind("restored", 0) == 0) continue;
            std::istringstream words(line);
            std::string year, table, date, word, last;
            words >> year >> table >> date;
            while (words >> word) last = word;
            rows.insert(table + " " + date + " " + last);
        }
        return rows;
    }
    int search(Output& o, const std::vector<std::string>& args,
               std::optional<fs::path> restore = std::nullopt) {
        getback::ReceiptQuery q;
        // Arguments are read in pairs. `--date` and `--amount` must parse, and `--party` is taken
        // as it is.
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--date") {
                EXPECT_TRUE(getback::parseDateRange(args[i + 1], q));
            } else if (args[i] == "--amount") {
                EXPECT_TRUE(getback::parseAmountRange(args[i + 1], q));
            }
            if (args[i] == "--party") q.party = args[i + 1];
        }
        q.restoreTo = restore;
        return capture(o, [&](std::FILE* out, std::FILE* err) {
            return getback::findReceipts(bkup, q, out, err);
        });
    }
    testing_support::SampleInstallation inst;
    testing_support::TempDir tmp;
    fs::path bkup = tmp / "BKUP";
};

TEST_F(ReceiptSearch, ReturnsExactlyTheRowsAQueryOverTheArchivedCopiesReturns) {
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string where;
    } cases[] = {
        {"half a year, an amount range and a party",
         {"--date", "20240101..20240630", "--amount", "10000000..600000000", "--party", "渡辺"},
         "日付 BETWEEN '20240101' AND '20240630' AND 金額 BETWEEN 10000000 AND 600000000 AND "
         "instr(PARTY, '渡辺') > 0"},
        {"a range across the year end",
         {"--date", "20231215..20240115"},
         "日付 BETWEEN '20231215' AND '20240115'"},
        {"open ends",
         {"--date", "20241220..", "--amount", "..300000000"},
         "日付 >= '20241220' AND 金額 <= 300000000"},
        {"a full-width name found by its half-width form", {"--party", "abc"}, "金額 = 7"},
        {"a half-width name found by its full-width form", {"--party", "デンキ"}, "金額 = 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        const auto want = expected(c.where);
        // An empty expected set would let an empty listing pass, so every case must find
        // something.
        ASSERT_FALSE(want.empty()) << "the case must find something";
        EXPECT_EQ(search(o, c.args), 0) << o.err;
        EXPECT_EQ(listed(o.out), want) << o.out;
    }
    Output o;
    // No receipt has an amount between 1 and 2, so the search gives status 1.
    EXPECT_EQ(search(o, {"--amount", "1..2"}), 1);
    EXPECT_NE(o.err.find("no receipt found"), std::string::npos) << o.err;
}

TEST_F(ReceiptSearch, NamesEachReceiptsPdfsAndRestoresThoseTheArchiveHolds) {
    // TMPDIR points at an empty folder of the test's own, so it can be checked afterwards for
    // anything left behind.
    fs::create_directories(tmp / "private");
    ::setenv("TMPDIR", (tmp / "private").c_str(), 1);
    Output o;
    ASSERT_EQ(search(o, {"--party", "ＡＢＣ"}), 0) << o.err;
    // The receipt's PDF that BKPDF2024_No1 lacks is listed as MISSING from that archive.
    EXPECT_NE(o.out.find("R_gone.pdf  MISSING from BKPDF2024_No1.LZH"), std::string::npos) << o.out;

    // The sample's PDFs are named as its rows name them: the month's first rows find theirs.
    ASSERT_EQ(search(o, {"--date", "20230301..20230301"}, tmp / "back"), 0) << o.err;
    EXPECT_EQ(o.out.find("MISSING"), std::string::npos) << o.out;
    const auto at = o.out.find(" as 2023/B03/");
    ASSERT_NE(at, std::string::npos) << o.out;
    // The offset of 4 skips " as ", leaving the PDF's path relative to the PDF folder, up to the
    // end of the line.
    const std::string stored = o.out.substr(at + 4, o.out.find('\n', at) - at - 4);
    // The restored file must hold the same bytes as the sample's own PDF at that path.
    EXPECT_EQ(readFile(tmp / "back" / stored), readFile(inst.pdf() / stored));
    EXPECT_TRUE(fs::is_empty(tmp / "private")) << "the private folder is removed";
    ::unsetenv("TMPDIR");
}
