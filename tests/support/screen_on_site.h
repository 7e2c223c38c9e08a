#pragma once
// The screen on a sample installation, as the whole-pass tests drive it: its settings from
// the installation's store, the program folder the installation's, today 17 April 2024
// (so that the year field shows 2024), and the boxes and the end at once through a
// scripted shell. Header-only: only the tests that link the screen include it.

#include "console/frm_db_bk.h"
#include "fake_shell.h"
#include "sample_installation.h"

#include <QDate>

namespace testing_support {

inline console::Environment screenEnvironment(const SampleInstallation& site, FakeShell& shell) {
    console::Environment env;
    env.storeRoot = site.storeRoot();
    env.programFolder = QString::fromStdString(site.prog().string());
    env.today = [] { return QDate(2024, 4, 17); };
    env.msgBox = [&shell](const QString& text, int style, const QString& title) {
        return shell.msgBox(text, style, title);
    };
    env.endNow = [&shell](int code) { shell.endNow(code); };
    return env;
}

// Presses the start button; true when the pass ended the program (the hand-off).
inline bool pressStart(console::frmDbBk& screen) {
    try {
        screen.Cmd_Syori_Click(0);
    } catch (const ProgramEnded&) {
        return true;
    }
    return false;
}

}  // namespace testing_support
