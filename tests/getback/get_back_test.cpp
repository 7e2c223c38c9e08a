// Checking the BKUP folder's archives and finding and restoring files from them, on a small
// installation of two years with several generations.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "getback/get_back.h"
#include "lha_test_util.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// What a command wrote to stdout and stderr.
struct Output {
    std::string out, err;
};

std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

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
    void SetUp() override {
        // 2023: two generations of the PDF archive; 2024: one, and a database archive.
        pdf("2023/B03/R_渡辺電機_0301.pdf", "watanabe 2023 old", 1678000000);
        pack("BKUP/2023/BKPDF2023_No2.LZH", "PDF", {"2023/B03"});
        pdf("2023/B03/R_渡辺電機_0301.pdf", "watanabe 2023", 1678100000);
        pdf("2023/B04/R_Other.PDF", "other 2023", 1680300000);
        pack("BKUP/2023/BKPDF2023_No1.LZH", "PDF", {"2023/B03", "2023/B04"});
        pdf("2024/B03/R_渡辺電機_0315.pdf", lha_test::sampleBytes(60000, 3, true), 1710460800);
        pack("BKUP/2024/BKPDF2024_No1.LZH", "PDF", {"2024/B03"});
        writeFile(tmp / "DB/ZNpdf.mdb", databaseBytes(tmp / "scratch.db"));
        pack("BKUP/2024/BKDB2024_No1.LZH", "DB", {"ZNpdf.mdb"});
    }
    void pdf(const std::string& rel, const std::string& bytes, std::int64_t mtime) {
        writeFile(tmp / ("PDF/" + rel), bytes);
        lha_test::setMtime(tmp / ("PDF/" + rel), mtime);
    }
    void pack(const std::string& archive, const std::string& base,
              const std::vector<std::string>& rels) {
        fs::create_directories((tmp / archive).parent_path());
        lha_test::writeList(tmp / "rp.lst", tmp / base, rels, "*.*");
        ASSERT_EQ(lha_test::unlha('a', tmp / archive, tmp / "rp.lst"), lha::kUnlhaOk) << archive;
    }
    int check(Output& o, std::optional<int> year = std::nullopt) {
        return capture(o, [&](std::FILE* out, std::FILE* err) {
            return getback::check(bkup, year, out, err);
        });
    }
    int find(Output& o, const getback::FindOptions& opt) {
        return capture(
            o, [&](std::FILE* out, std::FILE* err) { return getback::find(bkup, opt, out, err); });
    }
    testing_support::TempDir tmp;
    fs::path bkup = tmp / "BKUP";
};

}  // namespace

TEST_F(GetBack, CheckOfASoundInstallationTestsEveryArchiveAndChangesNothing) {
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
    EXPECT_EQ(check(o, 2019), 1) << "no archive of that year";
}

TEST_F(GetBack, CheckNamesEveryKindOfDamage) {
    // A truncated generation, a flipped byte in an entry, a database that fails its
    // integrity check, a missing generation.
    const fs::path no2 = bkup / "2023/BKPDF2023_No2.LZH";
    std::string bytes = readFile(no2);
    writeFile(no2, bytes.substr(0, bytes.size() / 2));
    const fs::path pdf2024 = bkup / "2024/BKPDF2024_No1.LZH";
    bytes = readFile(pdf2024);
    bytes[bytes.size() / 2] ^= 0x20;
    writeFile(pdf2024, bytes);
    std::string db = readFile(tmp / "DB/ZNpdf.mdb");
    std::fill(db.begin() + 4096, db.begin() + 8192, '\x55');  // page 2 of the table
    writeFile(tmp / "DB/ZNpdf.mdb", db);
    pack("BKUP/2024/BKDB2024_No1.LZH", "DB", {"ZNpdf.mdb"});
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
    EXPECT_NE(o.err.find("4 of 5 archives damaged or missing"), std::string::npos) << o.err;
}

TEST_F(GetBack, FindListsMatchingEntriesOfTheNewestGenerationOrOfAll) {
    Output o;
    getback::FindOptions opt;
    opt.pattern = "*渡辺*";
    EXPECT_EQ(find(o, opt), 0) << o.err;
    EXPECT_NE(o.out.find("BKPDF2023_No1.LZH"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("2024/B03/R_渡辺電機_0315.pdf"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("60000"), std::string::npos) << "the size: " << o.out;
    EXPECT_EQ(o.out.find("BKPDF2023_No2.LZH"), std::string::npos) << o.out;

    opt.allGenerations = true;
    opt.year = 2023;
    EXPECT_EQ(find(o, opt), 0);
    EXPECT_NE(o.out.find("BKPDF2023_No2.LZH"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("2024/"), std::string::npos) << o.out;

    opt = {};
    opt.pattern = "*/r_other.pdf";
    EXPECT_EQ(find(o, opt), 1) << o.out;
    EXPECT_NE(o.err.find("no entry matches"), std::string::npos) << o.err;
    opt.foldCase = true;
    EXPECT_EQ(find(o, opt), 0) << o.err;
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
    EXPECT_EQ(readFile(tmp / "restore/2023/B03/R_渡辺電機_0301.pdf"), "watanabe 2023")
        << "generation 1, not the older copy in 2";
    EXPECT_EQ(readFile(tmp / "restore/2024/B03/R_渡辺電機_0315.pdf"),
              readFile(tmp / "PDF/2024/B03/R_渡辺電機_0315.pdf"));
    struct stat st;
    ASSERT_EQ(::stat((tmp / "restore/2024/B03/R_渡辺電機_0315.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1710460800);

    writeFile(tmp / "restore/2023/B03/R_渡辺電機_0301.pdf", "the operator's own");
    EXPECT_EQ(find(o, opt), 10) << o.err;
    EXPECT_NE(o.err.find("not overwritten"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(tmp / "restore/2023/B03/R_渡辺電機_0301.pdf"), "the operator's own");

    opt.pattern = "ZNpdf.mdb";
    ASSERT_EQ(find(o, opt), 0) << o.err;
    EXPECT_EQ(readFile(tmp / "restore/2024/ZNpdf.mdb"), readFile(tmp / "DB/ZNpdf.mdb"))
        << "a database comes back below its year";
}

TEST_F(GetBack, FindNamesADamagedArchiveAndExitsFour) {
    const fs::path a = bkup / "2024/BKPDF2024_No1.LZH";
    const std::string bytes = readFile(a);
    writeFile(a, bytes.substr(0, bytes.size() - 100));
    Output o;
    getback::FindOptions opt;
    opt.pattern = "*";
    EXPECT_EQ(find(o, opt), 4);
    EXPECT_NE(o.err.find("BKPDF2024_No1.LZH: damaged"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("2023/B03/R_渡辺電機_0301.pdf"), std::string::npos) << "others listed";
}
