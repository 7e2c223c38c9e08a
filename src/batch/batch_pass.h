#pragma once
// A pass without the window: Tarnwick --batch --year Y [--from yyyymmdd --to yyyymmdd]
// [--db] [--pdf] [--yes] [--dry-run]. The same pass through the same engine and run flow
// as the screen's; questions are answered by --yes or refused; progress goes to stderr,
// the report and summary to stdout; the exit status is the pass's (ui::ExitCode).

#include "engine/lzh_calls.h"
#include "engine/pass_flow.h"
#include "platform/fs/file_system.h"
#include "platform/store/settings_store.h"
#include "platform/ui/batch_shell.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace batch {

struct Options {
    int year = 0;
    std::optional<int> from, to;  // yyyymmdd; default 1 January and 31 December of year
    bool databases = false;       // --db
    bool pdfs = false;            // --pdf
    bool yes = false;             // --yes: answer questions Yes
    bool dryRun = false;          // --dry-run: report what would be done, write nothing
};

// Whether the command line asks for a pass without the window.
[[nodiscard]] bool wantsBatch(const QStringList& arguments);

// Whether `name` (without dashes) is an option of the window-less pass only.
[[nodiscard]] bool isBatchOption(const QString& name);

// Parses the command line (program name first). A QString is the error to show (the
// program then exits with 64).
[[nodiscard]] std::variant<Options, QString> parseOptions(const QStringList& arguments);

// The --help text of the window-less pass.
[[nodiscard]] QString batchHelp();

struct Environment {
    std::filesystem::path storeRoot;  // the user's settings folder (empty: none, refused)
    std::vector<std::filesystem::path> siteRoots = store::SettingsStore::siteRoots();
    QString programFolder;
    engine::Archiver archiver = engine::defaultArchiver();
    fsys::FileSystem* fileSystem = nullptr;
    // Runs the second stage and waits for it; returns its exit status, or -1 when it could
    // not be started. Empty: `program --batch [--yes] YEAR` through QProcess.
    std::function<int(const QString& program, const QStringList& arguments)> runSecondStage;
};

// The shell of the pass: Tarnwick's name, questions answered Yes with --yes, and a
// question left unanswered ends the pass (its engine would otherwise take No for a choice
// and go on); `err` receives the progress and the boxes.
[[nodiscard]] ui::BatchShell::Config shellConfig(bool yes, std::FILE* err = stderr);

// Runs the pass; returns its exit status when the program is to end normally (the hand-off
// ends it through the shell).
[[nodiscard]] int runBatch(const Options& options, const Environment& env, ui::BatchShell& shell);

}  // namespace batch
