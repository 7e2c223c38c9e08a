#pragma once
// The one screen of the program, frmDbBk: the save year and period, the archive options,
// the existing-archive status, and the start and exit buttons.
//
// The screen is also the ui::Shell of the long steps (a ui::ShellWindow): they write its
// progress line (Label5) and message area (Lbl_Message), yield to it and show their message
// boxes through it. When start is pressed it builds one engine::Pass from its fields and hands
// it to the run flow; nothing below reads the screen.

#include "console/controls.h"
#include "engine/archive_engine.h"
#include "engine/pass.h"
#include "engine/pass_flow.h"
#include "platform/files/file_attr.h"
#include "platform/fs/file_system.h"
#include "platform/store/settings_store.h"
#include "platform/ui/fields.h"
#include "platform/ui/shell_window.h"
#include "settings/settings.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QFrame;
class QScrollArea;

namespace console {

// Everything the screen takes from outside, so that tests can start it on a chosen day,
// answer its message boxes and see it end.
struct Environment {
    std::filesystem::path storeRoot = store::SettingsStore::defaultRoot();
    std::vector<std::filesystem::path> siteRoots = store::SettingsStore::siteRoots();
    QString programFolder;  // folder of the running program, without a trailing separator
    QString exeName = QStringLiteral("Tarnwick");
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    // Creates the file-attribute component; may return null (component missing).
    std::function<std::unique_ptr<files::FileAttr>()> createFileAttr = [] {
        return std::make_unique<files::FileAttr>();
    };
    // Message boxes; empty: real modal boxes.
    std::function<int(const QString& text, int style, const QString& title)> msgBox;
    // Called with the exit status when the program must end at once, after the release
    // hooks ran; empty: the process ends. A test's version may throw to unwind; it must not
    // return.
    std::function<void(int)> endNow;
    // Starts a program without waiting; empty: the process layer's.
    engine::Launcher startProgram;
    // The archiver the engine calls; empty: the real one.
    engine::Archiver archiver;
    // Where every change on disk goes; null: the real file system.
    fsys::FileSystem* fileSystem = nullptr;
    // The pass's steps; null: the archive engine (tests of the screen alone record calls).
    std::shared_ptr<engine::PassSteps> steps;
};

class frmDbBk : public ui::ShellWindow {
    Q_OBJECT
  public:
    explicit frmDbBk(Environment env, QWidget* parent = nullptr);
    ~frmDbBk() override;

    // Start-up: runs once, before the screen is shown.
    void Form_Load();

    // The two command buttons: 0 start, 1 exit; other indexes do nothing.
    void Cmd_Syori_Click(std::int16_t index);

    // Year buttons and date fields.
    void Opt_Ptn_MouseUp(std::int16_t index);
    // A year button chosen from the keyboard or with a left click.
    void Opt_Ptn_Click(std::int16_t index);
    void Ptn_SetPeriod(std::int16_t index);
    void Prd_ReadDates(std::int16_t index);
    void ImDate_Kensaku_LostFocus(std::int16_t index);

    // The existing-archive status, after a mouse button was released over either
    // archive check box.
    void Chk_Bkup_MouseUp(std::int16_t index);

    // The period and save year as last read from the fields.
    std::int32_t PrdFrom() const { return period_.from(); }
    std::int32_t PrdTo() const { return period_.to(); }
    std::int32_t SaveYear() const { return saveYear_; }
    // The pass that start would run now.
    engine::Pass pass() const;

    const settings::Settings& settingsRecord() const { return settings_; }
    files::FileAttr* FileAttr() const { return fileAttr_.get(); }
    const QString& helpFile() const { return helpFile_; }
    bool passRunning() const { return busy(); }
    // The exit status the program ends with when the screen is closed: that of the last
    // pass (ui::ExitCode), kExitDone when none ran.
    int exitCode() const { return exitCode_; }
    bool unloaded() const { return unloaded_; }
    const QString& programFolder() const { return env_.programFolder; }

    // Controls, by the product's names (control arrays by index).
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Lbl_Message = nullptr;
    std::array<QLabel*, 3> Lbl_KMSG{};
    std::array<CheckBox*, 2> Chk_Bkup{};
    std::array<QCheckBox*, 2> Ch_DBsel{};
    std::array<ui::DateField*, 2> ImDate_Kensaku{};
    std::array<OptionButton*, 4> Opt_Ptn{};  // index 1 does not exist
    ui::NumberField* ImNum_Kensaku = nullptr;
    std::array<QPushButton*, 2> Cmd_Syori{};
    QFrame* Frame2 = nullptr;
    QFrame* Picture1 = nullptr;

  protected:
    // While a pass runs, every input of the screen is inactive.
    void holdInputs(bool hold) override;
    void closing() override { unloaded_ = true; }

  private:
    void buildControls();
    void bindControls();
    void connectControls();
    void runPass();
    void setDateFields(std::int32_t from, std::int32_t to);
    int currentYear() const;
    // The first four characters of the From field's date number and of the year field's
    // value agree.
    bool yearsAgree() const;
    void showYearMismatch();
    fsys::FileSystem& fileSystem() const;

    Environment env_;
    settings::Settings settings_;
    engine::Period period_;
    std::int32_t saveYear_ = 0;
    std::unique_ptr<files::FileAttr> fileAttr_;
    std::shared_ptr<engine::PassSteps> steps_;
    QString helpFile_;
    bool unloaded_ = false;
    int exitCode_ = ui::kExitDone;
};

}  // namespace console
