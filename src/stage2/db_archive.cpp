/*
 * Builds the database archive request for engine::archiveGeneration and turns its result into an
 * ArchiveStep. dbListFile and dbListBytes give the list's place and contents from the layout and
 * the copies. archiverOn wraps lha::runCommand so it works through a given file system.
 * archiveCopies fills the request, shows generation 1's name as progress and runs the generation
 * archive. It then maps each result to an Outcome with a reason: only Archived fills the archive
 * name and size, and NotMoved keeps the moves already done.
 */
#include "stage2/db_archive.h"

#include "engine/generation_archive.h"
#include "engine/messages.h"
#include "engine/paths.h"
#include "stage2/texts.h"

namespace stage2 {
namespace {

using engine::ArchiveKind;

QString reasonOf(const fsys::Status& s) {
    return QString::fromStdString(s.message());
}

ArchiveStep failed(Outcome outcome, QString reason) {
    ArchiveStep step;
    step.outcome = outcome;
    step.reason = std::move(reason);
    return step;
}

}  // namespace

std::string dbListFile(const engine::BackupLayout& layout) {
    // The fixed name is appended straight to bkupFolder(), with no separator added here.
    return layout.bkupFolder() + ".tarnwick2-db.lst";
}

std::string dbListBytes(const engine::BackupLayout& layout, const engine::CopySet& copies) {
    const QString q = QStringLiteral("\"");
    QString line = q + QString::fromStdString(layout.bkupFolder()) + q;
    for (const engine::DatabaseCopy& c : copies) line += QStringLiteral(" ") + q + c.fileName + q;
    // One CRLF-ended line, each entry in double quotes and separated by spaces, for example
    // "<bkup>" "A.mdb" "B.mdb". toStdString encodes it as UTF-8 after the literal byte-order mark.
    return "\xEF\xBB\xBF" + (line + QStringLiteral("\r\n")).toStdString();
}

engine::Archiver archiverOn(fsys::FileSystem& fs) {
    // Captures `fs` by reference, so the file system must outlive the returned Archiver.
    return [&fs](const std::string& commandLine, const lha::RunOptions& options) {
        lha::RunOptions onFs = options;
        onFs.fileSystem = &fs;
        return lha::runCommand(commandLine, onFs);
    };
}

ArchiveStep archiveCopies(const engine::BackupLayout& layout, int year,
                          const engine::CopySet& copies, ui::Shell& shell,
                          const engine::Archiver& archiver, fsys::FileSystem& fs,
                          const std::function<bool()>& stopped) {
    engine::GenerationRequest request;
    request.kind = ArchiveKind::Database;
    request.year = year;
    request.listFile = dbListFile(layout);
    request.listBytes = dbListBytes(layout, copies);
    // The archive is no more readable than the copies it holds (receipts may be private),
    // from its first byte on: the archiver creates it with that mode, not wider and then
    // narrowed. Its owner may always read and write it.
    unsigned othersMay = 0066;
    for (const engine::DatabaseCopy& copy : copies) othersMay &= fs.info(copy.path).mode;
    request.archiveMode = othersMay | 0600;
    request.stopped = stopped;
    shell.setProgress(archiveProgress(
        QString::fromStdString(layout.generationName(ArchiveKind::Database, year, 1))));
    const engine::GenerationResult made =
        engine::archiveGeneration(layout, request, shell, archiver, fs);

    using Made = engine::GenerationResult::Outcome;
    // Every result other than Archived returns from inside the switch.
    switch (made.outcome) {
        case Made::Archived:
            break;
        case Made::NoYearFolder:
            return failed(Outcome::ArchiveFailed,
                          engine::yearFolderReason(QString::fromStdString(layout.yearFolder(year)),
                                                   reasonOf(made.failure)));
        case Made::ListFailed:
            return failed(Outcome::ArchiveFailed,
                          engine::listFailureReason(QString::fromStdString(request.listFile),
                                                    reasonOf(made.failure)));
        case Made::Stopped:
            // A stop carries no reason text; the report's stop signal says why.
            return failed(Outcome::Stopped, QString());
        case Made::PackFailed:
            return failed(Outcome::ArchiveFailed,
                          archiveFailedReason(made.packed.code, made.packed.message));
        case Made::NotMoved: {
            // The archive exists but the generations did not all move up; `moved` keeps the steps
            // that did happen.
            ArchiveStep step = failed(
                Outcome::NotMoved,
                engine::notMovedReason(QString::fromStdString(made.fresh), reasonOf(made.failure)));
            step.moved = made.moved;
            return step;
        }
    }
    ArchiveStep step;
    step.moved = made.moved;
    step.archive = QString::fromStdString(made.archive);
    // The size is read from disk at the archive's final place.
    step.bytes = fs.info(made.archive).size;
    return step;
}

}  // namespace stage2
