/*
 * Checks how SettingsStore reads its INI-style files: names are matched in any letter case, values
 * are kept literally after trimming, anything missing gives the caller's default, application
 * names cannot select a file outside the store folder, and the encoding is taken from a BOM or
 * from the bytes. A store has a user folder and an ordered list of site folders and answers key by
 * key from the first file that holds the key, keeping each file as it was at its first read. A
 * file that cannot be used yields the default plus a Problem that gives its kind and the file's
 * path. The default folders come from XDG_CONFIG_HOME, HOME and XDG_CONFIG_DIRS, which the
 * environment test sets case by case and then resets.
 */
#include "platform/store/settings_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using testing_support::TempDir;
using testing_support::writeFile;

TEST(SettingsStore, ReadsValuesLiterallyAndIgnoresLetterCaseOfNames) {
    TempDir dir;
    // The reader must skip the BOM, the comment line, the CR LF endings and the earlier [Other]
    // section. It must drop the spaces around the name and around the value but keep the trailing
    // backslash.
    writeFile(
        dir / "FendralM.ini",
        "\xEF\xBB\xBF; comment\r\n[Other]\r\nAppPath=wrong\r\n[dir]\r\n  appPATH =  C:\\P\\  \r\n"
        "Empty=\r\nJapanese=データ\\BKUP\\\r\n");
    store::SettingsStore s(dir.path());
    // File, section and key names are all looked up in any letter case: "DIR" finds [dir],
    // "AppPath" finds appPATH, and "fendralm" finds the .ini file of the other spelling.
    EXPECT_EQ(s.read("FendralM", "DIR", "AppPath", "d"), "C:\\P\\");
    EXPECT_EQ(s.read("fendralm", "Dir", "JAPANESE", "d"), "データ\\BKUP\\");
    // A key that is present but has nothing after = gives the empty string, not the default.
    EXPECT_EQ(s.read("FendralM", "DIR", "Empty", "d"), "");
}

TEST(SettingsStore, GivesTheDefaultForWhateverIsMissing) {
    TempDir dir;
    writeFile(dir / "App.ini", "[DIR]\nKey=v\n");
    store::SettingsStore s(dir.path());
    EXPECT_EQ(s.read("App", "DIR", "Other", "def"), "def");
    EXPECT_EQ(s.read("App", "NOSECTION", "Key", "def"), "def");
    EXPECT_EQ(s.read("Missing", "DIR", "Key", "def"), "def");
    // A store whose folder does not exist still answers, with the default.
    EXPECT_EQ(store::SettingsStore(dir / "nofolder").read("App", "DIR", "Key", "def"), "def");
}

TEST(SettingsStore, AnApplicationNameCannotLeadOutOfTheStore) {
    TempDir dir;
    writeFile(dir / "outside.ini", "[DIR]\nKey=secret\n");
    writeFile(dir / "store" / "x.ini", "[DIR]\nKey=inside\n");
    store::SettingsStore s(dir / "store");
    // Each name climbs out, names the store folder itself, is empty or contains a separator of
    // either kind. So none of them may select a file, even though outside.ini and store/x.ini both
    // exist.
    for (const char* app : {"../outside", "..", ".", "", "sub/x", "..\\outside"})
        EXPECT_EQ(s.read(app, "DIR", "Key", "def"), "def") << app;
}

namespace {

// Builds a UTF-16 file image: the BOM for the chosen byte order, then each code unit split into
// its two bytes. For example, u'[' (0x005B) becomes 5B 00 little-endian and 00 5B big-endian.
std::string utf16(const std::u16string& text, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
}

}  // namespace

// As the product's Windows programs (and an admin's editor) write the file.
TEST(SettingsStore, DecodesUtf8Cp932AndUtf16WithABom) {
    const std::u16string text = u"[DIR]\r\nHenDir=D:\\データ\\DATA\\\r\n";
    // All five byte forms hold the same section and key, so each one must read back as the same
    // path and leave no problem behind.
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-8", "[DIR]\nHenDir=D:\\\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\\DATA\\\n"},
        {"UTF-8 with a BOM and CR LF",
         "\xEF\xBB\xBF[DIR]\r\nHenDir=D:\\\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\\DATA\\\r\n"},
        {"CP932 with CR LF", "[DIR]\r\nHenDir=D:\\\x83\x66\x81\x5B\x83\x5E\\DATA\\\r\n"},
        {"UTF-16LE with a BOM", utf16(text, true)},
        {"UTF-16BE with a BOM", utf16(text, false)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir / "FendralM.ini", bytes);
        store::SettingsStore s(dir.path());
        EXPECT_EQ(s.read("FendralM", "DIR", "HenDir", "d"), "D:\\データ\\DATA\\");
        EXPECT_FALSE(s.problem());
    }
}

TEST(SettingsStore, AFileThatCannotBeReadAsStoredIsAProblemNamingIt) {
    using K = store::Problem::Kind;
    // The last file exceeds kMaxFileBytes only by its section header and key name, so it is the
    // size limit alone that rejects it.
    const std::pair<std::string, K> cases[] = {
        {"[DIR]\nHenDir=\x80\x80\xFF\n", K::BadEncoding},  // neither UTF-8 nor CP932
        {std::string("\xFF\xFE[\0D", 5), K::BadEncoding},  // UTF-16 cut in a character
        {"[DIR]\nHenDir=/a\x1b[2J/b\n", K::BadValue},
        {"[DIR]\nHenDir=" + std::string(store::SettingsStore::kMaxFileBytes, 'x') + "\n",
         K::TooBig},
    };
    // For each bad file the store must fall back to the default and record the kind of failure
    // together with the file's path.
    for (const auto& [bytes, kind] : cases) {
        TempDir dir;
        writeFile(dir / "FendralM.ini", bytes);
        store::SettingsStore s(dir.path());
        EXPECT_EQ(s.read("FendralM", "DIR", "HenDir", "d"), "d");
        EXPECT_EQ(s.problem().kind, kind);
        EXPECT_EQ(s.problem().file, dir / "FendralM.ini");
    }
    // Not a regular file (a FIFO is never opened: it would wait for a writer).
    TempDir dir;
    ::mkfifo((dir / "FendralM.ini").c_str(), 0666);
    // A FIFO in the file's place must be reported as Unreadable and must still give the default.
    store::SettingsStore s(dir.path());
    EXPECT_EQ(s.read("FendralM", "DIR", "HenDir", "d"), "d");
    EXPECT_EQ(s.problem().kind, K::Unreadable);
}

TEST(SettingsStore, TheUsersFolderComesFirstThenEachSiteFolderKeyByKey) {
    TempDir dir;
    writeFile(dir / "user" / "FendralM.ini", "[DIR]\nHenDir=/mine/\n");
    writeFile(dir / "site1" / "FendralM.ini", "[DIR]\nHenDir=/site1/\nPdfDir=/pdf1/\n");
    writeFile(dir / "site2" / "FendralM.ini", "[DIR]\nPdfDir=/pdf2/\nSysDir=/sys2/\n");
    // The user folder is searched first, then the site folders in the order given, separately for
    // each key. HenDir comes from user, PdfDir from site1 (which shadows site2), and SysDir only
    // from site2.
    store::SettingsStore s(dir / "user", {dir / "site1", dir / "site2"});
    EXPECT_EQ(s.read("FendralM", "DIR", "HenDir", "d"), "/mine/");
    EXPECT_EQ(s.read("FendralM", "DIR", "PdfDir", "d"), "/pdf1/");
    EXPECT_EQ(s.read("FendralM", "DIR", "SysDir", "d"), "/sys2/");
    // sourceOf names the file that the answer came from, here the second site folder's file.
    EXPECT_EQ(s.sourceOf("FendralM", "DIR", "SysDir"), dir / "site2" / "FendralM.ini");
    // Each file is read once: a change after the first read is not seen by this store.
    writeFile(dir / "user" / "FendralM.ini", "[DIR]\nHenDir=/changed/\n");
    EXPECT_EQ(s.read("FendralM", "DIR", "HenDir", "d"), "/mine/");
}

TEST(SettingsStore, FoldersComeFromTheEnvironmentAndNeverFromTheCurrentFolder) {
    // One environment per case: a null pointer means the variable is unset, and root and sites are
    // the folders expected from that environment.
    struct Env {
        const char* xdgHome;
        const char* home;
        const char* xdgDirs;
        std::string root;
        std::vector<std::string> sites;
    };
    // Relative entries are never used. A relative XDG_CONFIG_HOME falls back to HOME/.config, the
    // relative entry in XDG_CONFIG_DIRS is dropped, and an unset or empty XDG_CONFIG_DIRS gives
    // /etc/xdg. When no home variable is usable, the root is the empty path.
    const Env cases[] = {
        {"/x", "/h", nullptr, "/x/Fendral", {"/etc/xdg/Fendral"}},
        {nullptr, "/h", "/a:relative:/b", "/h/.config/Fendral", {"/a/Fendral", "/b/Fendral"}},
        {"relative", "/h", "", "/h/.config/Fendral", {"/etc/xdg/Fendral"}},
        {nullptr, nullptr, nullptr, "", {"/etc/xdg/Fendral"}},
        {"", "", nullptr, "", {"/etc/xdg/Fendral"}},
    };
    const auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // HOME is saved so it can be put back after the cases. The two XDG variables are simply unset
    // at the end.
    const std::string saved[] = {std::getenv("HOME") ? std::getenv("HOME") : ""};
    for (const Env& e : cases) {
        set("XDG_CONFIG_HOME", e.xdgHome);
        set("HOME", e.home);
        set("XDG_CONFIG_DIRS", e.xdgDirs);
        EXPECT_EQ(store::SettingsStore::defaultRoot().string(), e.root);
        std::vector<std::string> sites;
        for (const auto& p : store::SettingsStore::siteRoots()) sites.push_back(p.string());
        EXPECT_EQ(sites, e.sites);
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CONFIG_DIRS");
    ::setenv("HOME", saved[0].c_str(), 1);
    // An empty root, which is what defaultRoot gives without a home, makes the store report
    // NoUserFolder.
    EXPECT_EQ(store::SettingsStore(std::filesystem::path()).problem().kind,
              store::Problem::Kind::NoUserFolder);
}
