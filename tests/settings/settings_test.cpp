/*
 * Tests Set_Load, which reads the program's folder and database paths through a SettingsStore
 * rooted in a temporary store folder, with /P standing as the program's own folder. Missing values
 * get defaults derived from earlier values, and folders become absolute below the program folder
 * with one trailing separator. A setting can redirect the application name itself, and settings
 * that cannot be used leave a fault text naming their file. The file-time tests read dates and
 * times both from a component's text and from a file's modification time in local time.
 */
#include "settings/settings.h"
#include "settings/file_times.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Every load reads from dir/store and passes /P as the program folder, so relative values resolve
// below /P.
settings::Settings load(const TempDir& dir) {
    return settings::Set_Load(store::SettingsStore(dir / "store"), QStringLiteral("/P"));
}

}  // namespace

// The settings example of the README is what an admin copies: read through the store, it
// must give exactly the paths it shows (a comment after a value would become part of it).
TEST(SetLoad, TheReadmesExampleGivesThePathsItShows) {
    const std::string readme =
        testing_support::readFile(std::string(TARNWICK_SOURCE_DIR) + "/README.md");
    const size_t begin = readme.find("```ini\n");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = readme.find("```", begin + 7);
    // 7 is the length of "```ini\n", so the block runs from just after the opening fence to the
    // next fence.
    std::istringstream block(readme.substr(begin + 7, end - begin - 7));
    TempDir dir;
    std::map<std::string, std::string> files;  // file name -> text
    std::string current, line;
    const std::string marker = "# ~/.config/Fendral/";
    while (std::getline(block, line)) {
        if (line.rfind(marker, 0) == 0) {
            // Takes the text from the end of the marker to the next space, so "<marker>X.ini
            // notes" gives X.ini. With no space after it, find gives npos and the rest of the line
            // is taken.
            current = line.substr(marker.size(), line.find(' ', marker.size()) - marker.size());
            continue;
        }
        // Lines before the first marker belong to no file and are dropped.
        if (!current.empty()) files[current] += line + "\n";
    }
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [name, text] : files) writeFile(dir / "store" / name, text);
    const settings::Settings s = load(dir);
    EXPECT_EQ(s.SettingsApp, "FendralM");
    EXPECT_EQ(s.AppPath, "/opt/fendral/");
    EXPECT_EQ(s.SysDir, "/opt/fendral/SYSTEM/");
    EXPECT_EQ(s.HenDir, "/srv/fendral/DATA/");
    EXPECT_EQ(s.HenDB, "/srv/fendral/DATA/ZNpdf.mdb");
    EXPECT_EQ(s.HenDB2, "/srv/fendral/DATA/ZNpdfLog.mdb");
    EXPECT_EQ(s.HenDB4, "/srv/fendral/DATA/ZNpdfBun.mdb");
    EXPECT_EQ(s.PdfDir, "/srv/fendral/PDF/");
}

TEST(SetLoad, EmptyStoreGivesDefaultsBelowTheProgramFolder) {
    TempDir dir;
    const auto s = load(dir);
    EXPECT_EQ(s.SettingsApp, "FendralM");
    EXPECT_EQ(s.AppPath, "/P/");
    EXPECT_EQ(s.SysDir, "/P/SYSTEM/");
    EXPECT_EQ(s.HenDir, "/P/DATA/");
    EXPECT_EQ(s.HenDB, "/P/DATA/ZNpdf.mdb");
    EXPECT_EQ(s.HenDB2, "/P/DATA/ZNpdfLog.mdb");
    // HenDB3 is the one database placed below SYSTEM rather than DATA.
    EXPECT_EQ(s.HenDB3, "/P/SYSTEM/ZNPass.mdb");
    EXPECT_EQ(s.HenDB4, "/P/DATA/ZNpdfBun.mdb");
    EXPECT_EQ(s.PdfDir, "/P/PDF/");
}

// Folder settings are absolute and end with one separator, whatever was stored: a
// relative one would be looked up wherever the program happens to run (a second stage
// found through PATH), one without its separator would put the copies in a sibling folder.
TEST(SetLoad, FoldersAreMadeAbsoluteWithOneTrailingSeparator) {
    struct Case {
        const char* stored;
        const char* appPath;
        const char* henDir;
    } cases[] = {
        {"AppPath=\nHenDir=/srv/DATA", "/P/", "/srv/DATA/"},
        {"AppPath=fendral\nHenDir=DATA", "/P/fendral/", "/P/DATA/"},
        {"AppPath=/opt/f//\nHenDir=/srv/DATA//", "/opt/f/", "/srv/DATA/"},
        {"AppPath=./f\nHenDir=", "/P/./f/", "/P/./f/DATA/"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "store" / "FendralM.ini", std::string("[DIR]\n") + c.stored + "\n");
        const auto s = load(dir);
        EXPECT_EQ(s.AppPath, c.appPath) << c.stored;
        EXPECT_EQ(s.HenDir, c.henDir) << c.stored;
    }
    TempDir dir;
    writeFile(dir / "store" / "FendralM.ini", "[DIR]\nPdfDir=pdf\nHenDB=ZNpdf.mdb\n");
    const auto s = load(dir);
    EXPECT_EQ(s.PdfDir, "/P/pdf/");
    EXPECT_EQ(s.HenDB, "/P/ZNpdf.mdb");  // a bare file name lies in the program's folder
}

TEST(SetLoad, AppPathAsALoneSeparatorMeansTheProgramFolder) {
    // A lone separator of either kind is kept as stored, yet the folders derived from it still
    // start from /P.
    for (const char* lone : {"\\", "/"}) {
        TempDir dir;
        writeFile(dir / "store" / "FendralM.ini", std::string("[DIR]\nAppPath=") + lone + "\n");
        const auto s = load(dir);
        EXPECT_EQ(s.AppPath, lone);
        EXPECT_EQ(s.HenDir, "/P/DATA/");
        EXPECT_EQ(s.HenDB3, "/P/SYSTEM/ZNPass.mdb");
    }
}

TEST(SetLoad, LaterDefaultsFollowEarlierValues) {
    TempDir dir;
    writeFile(dir / "store" / "FendralM.ini", "[DIR]\nAppPath=/D/Prod/\nSysDir=/S/\n");
    // Each default is built from values already read: HenDir and PdfDir follow AppPath, and HenDB3
    // follows SysDir.
    const auto s = load(dir);
    EXPECT_EQ(s.HenDir, "/D/Prod/DATA/");
    EXPECT_EQ(s.PdfDir, "/D/Prod/PDF/");
    EXPECT_EQ(s.HenDB3, "/S/ZNPass.mdb");  // follows SysDir, not AppPath
}

TEST(SetLoad, TheApplicationNameIsItselfASetting) {
    TempDir dir;
    // The key named after the default application redirects loading to X.ini, so the AppPath in
    // the default application's file is not used.
    writeFile(dir / "store" / "KALVO.ini", "[DIR]\nFendralM=X\n");
    writeFile(dir / "store" / "X.ini", "[DIR]\nAppPath=/X/\nPdfDir=/pdfs/\n");
    writeFile(dir / "store" / "FendralM.ini", "[DIR]\nAppPath=/wrong/\n");
    const auto s = load(dir);
    EXPECT_EQ(s.SettingsApp, "X");
    EXPECT_EQ(s.AppPath, "/X/");
    EXPECT_EQ(s.HenDB, "/X/DATA/ZNpdf.mdb");
    EXPECT_EQ(s.PdfDir, "/pdfs/");
}

TEST(FileTimes, ReadTheComponentText) {
    struct Case {
        const char* text;
        const char* date;
        int time;
    } cases[] = {
        {"2024年4月17日 9:05:07", "20240417", 905},
        {"2023年12月1日 23:59:00", "20231201", 2359},
        {"2024年1月2日 0:07:00", "20240102", 7},
        {"2024年4月17日", "20240417", 0},       // no time at all
        {"2024年4月17日 9:05", "20240417", 0},  // no seconds: the hours do not convert
        {"2024/04/17 9:05:07", "00000000", 905},
        {"", "00000000", 0},
    };
    // The date comes only from the 年/月/日 form, zero-padded to yyyymmdd. The time is
    // hours×100+minutes and only when seconds are present: 9:05:07 gives 905 and 0:07:00 gives 7.
    // Text that does not match gives 00000000 and 0.
    for (const auto& c : cases) {
        EXPECT_EQ(settings::dateFromTimeText(QString::fromUtf8(c.text)), c.date) << c.text;
        EXPECT_EQ(settings::timeFromTimeText(QString::fromUtf8(c.text)), c.time) << c.text;
    }
}

TEST(FileTimes, ComeFromTheFileSystemInLocalTime) {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    TempDir dir;
    const auto file = dir / "BKPDF2024_No1.LZH";
    writeFile(file, "x");
    // 2024-04-17 09:05:07 in Tokyo is 00:05:07 UTC.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 3 mean 2024 and April.
    tm.tm_year = 124, tm.tm_mon = 3, tm.tm_mday = 17, tm.tm_hour = 0, tm.tm_min = 5, tm.tm_sec = 7;
    const time_t t = timegm(&tm);
    // Both the access and the modification time are set to the same instant.
    utimbuf times{t, t};
    ASSERT_EQ(utime(file.c_str(), &times), 0);

    files::FileAttr attr;
    const QString path = QString::fromStdString(file.string());
    // The modification time comes back as yyyymmdd and hhmm in Tokyo time, and the component
    // records the path it examined.
    EXPECT_EQ(settings::Dt_FileDate(&attr, path, "L"), "20240417");
    EXPECT_EQ(settings::Dt_FileTime(&attr, path), 905);
    EXPECT_EQ(attr.fileName(), file.string());

    // No component, or no such file: nothing can be told.
    EXPECT_EQ(settings::Dt_FileDate(nullptr, path, "L"), "00000000");
    EXPECT_EQ(settings::Dt_FileTime(nullptr, path), 0);
    EXPECT_EQ(settings::Dt_FileDate(&attr, path + "x", "L"), "00000000");
    EXPECT_EQ(settings::Dt_FileTime(&attr, path + "x"), 0);
    // TZ is cleared and tzset is run again, so later code sees the default zone.
    unsetenv("TZ");
    tzset();
}

// Every message about settings that cannot be used names where they came from.
TEST(SetLoad, SettingsThatCannotBeReadAsStoredGiveAFaultNamingTheFile) {
    TempDir dir;
    // The value on the second line holds a control character, so the fault must give the file, the
    // line number and the key.
    writeFile(dir / "store" / "FendralM.ini", "[DIR]\r\nHenDir=/a\x07/\r\n");
    const settings::Settings s = load(dir);
    EXPECT_TRUE(s.fault.contains(QString::fromStdString((dir / "store" / "FendralM.ini").string())))
        << s.fault.toStdString();
    EXPECT_TRUE(s.fault.contains("2 行目 (HenDir)")) << s.fault.toStdString();

    TempDir other;
    // A redirect that climbs out of the store is also a fault, and the fault names the file that
    // holds the redirect.
    writeFile(other / "store" / "KALVO.ini", "[DIR]\nFendralM=../elsewhere\n");
    const settings::Settings t = load(other);
    EXPECT_TRUE(t.fault.contains(QString::fromStdString((other / "store" / "KALVO.ini").string())))
        << t.fault.toStdString();

    const settings::Settings none =
        settings::Set_Load(store::SettingsStore(std::filesystem::path()), QStringLiteral("/P"));
    // With an empty root, the fault names the variables that would have given the store a folder.
    EXPECT_TRUE(none.fault.contains("XDG_CONFIG_HOME") && none.fault.contains("HOME"));
    TempDir empty;
    // An empty store folder only means that defaults apply.
    EXPECT_TRUE(load(empty).fault.isEmpty());  // no file at all is no fault here
}
