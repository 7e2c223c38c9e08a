#include "platform/store/settings_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

using testing_support::TempDir;
using testing_support::writeFile;

TEST(SettingsStore, ReadsValuesLiterallyAndIgnoresLetterCaseOfNames) {
    TempDir dir;
    writeFile(
        dir / "FendralM.ini",
        "\xEF\xBB\xBF; comment\r\n[Other]\r\nAppPath=wrong\r\n[dir]\r\n  appPATH =  C:\\P\\  \r\n"
        "Empty=\r\nJapanese=データ\\BKUP\\\r\n");
    store::SettingsStore s(dir.path());
    EXPECT_EQ(s.read("FendralM", "DIR", "AppPath", "d"), "C:\\P\\");
    EXPECT_EQ(s.read("fendralm", "Dir", "JAPANESE", "d"), "データ\\BKUP\\");
    EXPECT_EQ(s.read("FendralM", "DIR", "Empty", "d"), "");
}

TEST(SettingsStore, GivesTheDefaultForWhateverIsMissing) {
    TempDir dir;
    writeFile(dir / "App.ini", "[DIR]\nKey=v\n");
    store::SettingsStore s(dir.path());
    EXPECT_EQ(s.read("App", "DIR", "Other", "def"), "def");
    EXPECT_EQ(s.read("App", "NOSECTION", "Key", "def"), "def");
    EXPECT_EQ(s.read("Missing", "DIR", "Key", "def"), "def");
    EXPECT_EQ(store::SettingsStore(dir / "nofolder").read("App", "DIR", "Key", "def"), "def");
}

TEST(SettingsStore, AnApplicationNameCannotLeadOutOfTheStore) {
    TempDir dir;
    writeFile(dir / "outside.ini", "[DIR]\nKey=secret\n");
    writeFile(dir / "store" / "x.ini", "[DIR]\nKey=inside\n");
    store::SettingsStore s(dir / "store");
    for (const char* app : {"../outside", "..", ".", "", "sub/x", "..\\outside"})
        EXPECT_EQ(s.read(app, "DIR", "Key", "def"), "def") << app;
}
