/*
 * Test fixture that builds the console screen against a temporary folder, a fixed `today` and a
 * `FakeShell`. `environment()` wires every screen callback back into this fixture. Message boxes
 * go to `shell`, program starts are appended to `started`, and ending goes through `shell.endNow`.
 * `load()` then builds the screen from that environment and runs its start-up. Tests read the
 * screen and these recorded fields afterwards.
 */
#pragma once
// A screen started offscreen on 17 April 2024 with scripted message boxes.

#include "console/frm_db_bk.h"
#include "fake_shell.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace testing_support {

// One recorded `startProgram` call: the program path and its arguments, in the order the screen
// passed them.
struct StartedProgram {
    QString program;
    QStringList args;
};

class ScreenTest : public ::testing::Test {
  protected:
    // Every callback captures `this`, so the returned environment must not outlive the fixture.
    // `startProgram` records the call and always reports success; tests that need a failed start
    // replace it.
    console::Environment environment() {
        console::Environment env;
        // The data folder of the defaults: a pass takes its lock in the BKUP folder there.
        std::filesystem::create_directories(dir.path() / "prog" / "DATA");
        env.storeRoot = dir.path() / "store";
        env.programFolder = QString::fromStdString((dir.path() / "prog").string());
        env.exeName = QStringLiteral("Tarnwick");
        // Reads `today` when called rather than when built, so a test may change `today` after
        // `environment()` and before `load()`.
        env.today = [this] { return today; };
        env.msgBox = [this](const QString& t, int s, const QString& ti) {
            return shell.msgBox(t, s, ti);
        };
        env.endNow = [this](int code) { shell.endNow(code); };
        env.startProgram = [this](const QString& p, const QStringList& a) {
            started.push_back({p, a});
            return true;
        };
        return env;
    }

    // Replacing `screen` destroys any earlier screen, so a reference returned by an earlier
    // `load()` is no longer valid after this call.
    console::frmDbBk& load(console::Environment env) {
        screen = std::make_unique<console::frmDbBk>(std::move(env));
        screen->Form_Load();
        return *screen;
    }
    console::frmDbBk& load() { return load(environment()); }

    TempDir dir;
    FakeShell shell;
    QDate today{2024, 4, 17};
    std::vector<StartedProgram> started;
    std::unique_ptr<console::frmDbBk> screen;
};

}  // namespace testing_support
