#pragma once
// The thin layer between the PDF archive and the archiver: Lzh_PackList turns an archive
// path and a list file into the archiver's command line, Lzh_Execute asks the operator
// what to do when the archive already exists, runs the command and reports a failure.

#include "platform/ui/shell.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace engine {

// The archiver: takes the command line in the system's narrow code page (CP932) and
// returns 0 on success or a failure code. The default calls lha::Unlha.
using Archiver = std::function<int(const QByteArray& commandLine)>;
Archiver defaultArchiver();

enum class LzhOutcome {
    Done,       // the archive was made or extended
    Failed,     // the archiver failed (the operator has been shown the code)
    Cancelled,  // the operator cancelled at the overwrite question
};

struct [[nodiscard]] LzhResult {
    LzhOutcome outcome = LzhOutcome::Done;
    int code = 0;  // the archiver's result when it failed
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

// Runs `command` for the archive at `archivePath`. When that archive exists the operator
// chooses: Yes makes a new one in its place (the old one is replaced only once the new one
// is complete), No adds to it ("a" becomes "u"), Cancel stops without calling the archiver.
// A failure code is shown in upper-case hexadecimal.
LzhResult Lzh_Execute(ui::Shell& shell, const Archiver& archiver, QString command,
                      const QString& archivePath);

// The failure code as shown: upper-case hexadecimal, a negative code as its eight-digit
// two's complement.
[[nodiscard]] QString errorCodeText(int code);

}  // namespace engine
