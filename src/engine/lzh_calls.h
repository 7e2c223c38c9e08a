#pragma once
// The thin layer between the PDF archive and the archiver: Lzh_PackList turns an archive
// path and a list file into the archiver's command line, Lzh_Execute asks the operator
// what to do when the archive already exists, runs the command and reports a failure.
//
// The archiver runs on a thread of its own while the window thread keeps the screen alive
// and shows the archiver's progress (files and bytes packed of the total) after the
// progress line's text, a few times a second.

#include "platform/lha/unlha.h"
#include "platform/ui/shell.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace engine {

// The archiver: runs a command line (UTF-8: paths reach it as the system names them) and
// reports. It runs on a thread of its own and must not touch the window; `options`
// carries its progress callback. The default is lha::runCommand.
using Archiver =
    std::function<lha::PackReport(const std::string& commandLine, const lha::RunOptions& options)>;
[[nodiscard]] Archiver defaultArchiver();

enum class LzhOutcome {
    Done,       // the archive was made or extended
    Failed,     // the archiver failed (the operator has been shown the code)
    Cancelled,  // the operator cancelled at Lzh_Execute's overwrite question
};

struct [[nodiscard]] LzhResult {
    LzhOutcome outcome = LzhOutcome::Done;
    int code = 0;         // the archiver's result when it failed
    QString message;      // the archiver's own words: the file and the system's reason
    QStringList skipped;  // "<path> (<why>)" for each entry the archiver passed over
    long long files = 0;  // files written into the archive
    unsigned long long bytesIn = 0, bytesOut = 0;
    bool operator==(LzhOutcome o) const { return outcome == o; }
};

// The fixed operation and switches the system passes.
inline QString lzhSwitches() {
    return QStringLiteral("a -a1 -d -x1 -r2 -h2 -jm2 ");
}

// The archive the archiver makes for `archivePath`: its extension replaced by ".lzh".
[[nodiscard]] QString lzhArchiveName(const QString& archivePath);

// Packs what the list file names into the archive named by `archivePath` with its
// extension replaced by ".lzh".
LzhResult Lzh_PackList(ui::Shell& shell, const Archiver& archiver, const QString& archivePath,
                       const QString& listPath);

// Packs what the list file names into a new archive at `archivePath` (its extension
// replaced by ".lzh") that the caller has made sure is not there, so no overwrite question
// is asked: the generation archive's fresh archive. A failure code is shown as Lzh_Execute
// shows it.
LzhResult Lzh_PackNew(ui::Shell& shell, const Archiver& archiver, const QString& archivePath,
                      const QString& listPath);

// Runs `command` for the archive at `archivePath`. When that archive exists the operator
// chooses: Yes makes a new one in its place (the old one is replaced only once the new one
// is complete), No adds to it ("a" becomes "u"), Cancel stops without calling the archiver.
// A failure code is shown in upper-case hexadecimal.
LzhResult Lzh_Execute(ui::Shell& shell, const Archiver& archiver, QString command,
                      const QString& archivePath);

// The failure code as shown: upper-case hexadecimal, a negative code as its eight-digit
// two's complement.
[[nodiscard]] QString errorCodeText(int code);

// The progress counts shown after the progress line's text ("12/34 ファイル 5.6/7.8 MB 71%").
[[nodiscard]] QString progressCounts(const lha::Progress& p);

}  // namespace engine
