#include "stage2/db_archive.h"

#include "engine/messages.h"
#include "engine/paths.h"
#include "stage2/texts.h"

#include <cerrno>
#include <cstdlib>

namespace stage2 {
namespace {

using engine::ArchiveKind;

QString reasonOf(const fsys::Status& s) {
    return QString::fromStdString(s.message());
}

// The year folder, made when missing. Anything else of that name (a file) is refused:
// the archive must not go anywhere else.
fsys::Status ensureYearFolder(fsys::FileSystem& fs, const QString& folder) {
    const fsys::Info info = fs.info(folder.toStdString());
    if (info.kind == fsys::Kind::Directory) return {};
    if (info.kind == fsys::Kind::Missing) return fsys::makeDirSynced(fs, folder.toStdString());
    return fsys::Status::failure(fsys::Op::MakeDir, folder.toStdString(),
                                 info.err ? info.err : ENOTDIR);
}

// Replaces the list file: an old one (left by a killed run) goes first.
fsys::Status writeList(fsys::FileSystem& fs, const QString& path, const std::string& bytes) {
    const fsys::Status removed = fs.remove(path.toStdString());
    if (!removed.ok() && removed.code() != ENOENT) return removed;
    return fsys::writeWholeFile(fs, path.toStdString(), bytes);
}

// The shell the archiver's calls talk through: once the run is stopped, the archiver's box
// about its cancelled pack is not shown (it would call the stop a failure); everything else
// goes to `inner`.
class QuietWhenStopped final : public ui::ForwardingShell {
  public:
    QuietWhenStopped(ui::Shell& inner, const std::function<bool()>& stopped)
        : ForwardingShell(inner), stopped_(stopped) {}
    int msgBox(const QString& text, int style, const QString& title) override {
        if (stopped_ && stopped_()) return ui::kAnswerOk;
        return inner_.msgBox(text, style, title);
    }

  private:
    const std::function<bool()>& stopped_;
};

ArchiveStep failed(Outcome outcome, QString reason) {
    ArchiveStep step;
    step.outcome = outcome;
    step.reason = std::move(reason);
    return step;
}

}  // namespace

QString dbListFile(const engine::BackupLayout& layout) {
    return layout.bkupFolder() + QStringLiteral(".tarnwick2-db.lst");
}

std::string dbListBytes(const engine::BackupLayout& layout, const std::vector<Copy>& copies) {
    const QString q = QStringLiteral("\"");
    QString line = q + layout.bkupFolder() + q;
    for (const Copy& c : copies) line += QStringLiteral(" ") + q + c.fileName + q;
    return "\xEF\xBB\xBF" + (line + QStringLiteral("\r\n")).toStdString();
}

engine::Archiver archiverOn(fsys::FileSystem& fs) {
    return [&fs](const std::string& commandLine, const lha::RunOptions& options) {
        lha::RunOptions onFs = options;
        onFs.fileSystem = &fs;
        return lha::runCommand(commandLine, onFs);
    };
}

ArchiveStep archiveCopies(const engine::BackupLayout& layout, int year,
                          const std::vector<Copy>& copies, ui::Shell& shell,
                          const engine::Archiver& archiver, fsys::FileSystem& fs,
                          const std::function<bool()>& stopped) {
    const QString folder = layout.yearFolder(year);
    if (const fsys::Status s = ensureYearFolder(fs, folder); !s.ok())
        return failed(Outcome::ArchiveFailed, yearFolderReason(folder, reasonOf(s)));

    // A move an earlier run could not finish is completed first, so that its archive and
    // every generation keep their places before this run adds its own.
    const engine::GenerationMove earlier =
        engine::finishInterruptedMove(layout, ArchiveKind::Database, year, fs);
    if (!earlier.ok())
        return failed(Outcome::NotMoved,
                      engine::notMovedReason(QString(), reasonOf(earlier.failure)));

    const QString list = dbListFile(layout);
    if (const fsys::Status s = writeList(fs, list, dbListBytes(layout, copies)); !s.ok())
        return failed(Outcome::ArchiveFailed, engine::listFailureReason(list, reasonOf(s)));

    const QString fresh = layout.freshArchivePath(ArchiveKind::Database, year);
    shell.setProgress(archiveProgress(layout.generationName(ArchiveKind::Database, year, 1)));
    // The archive is no more readable than the copies it holds (receipts may be private),
    // from its first byte on: the archiver creates it with that mode, not wider and then
    // narrowed. Its owner may always read and write it.
    unsigned othersMay = 0066;
    for (const Copy& copy : copies) othersMay &= fs.info(copy.path.toStdString()).mode;
    const engine::Archiver privately = [&archiver, mode = othersMay | 0600](
                                           const std::string& line,
                                           const lha::RunOptions& options) {
        lha::RunOptions narrowed = options;
        narrowed.archiveMode = mode;
        return archiver(line, narrowed);
    };
    // No archive of the fresh name is left after the completed move above, so the
    // archiver's overwrite question never comes up.
    QuietWhenStopped archiverShell(shell, stopped);
    const engine::LzhResult packed = engine::Lzh_PackList(archiverShell, privately, fresh, list);
    (void)fs.remove(list.toStdString());  // a list left behind is replaced by the next run
    if (stopped && stopped()) {
        (void)fs.remove(fresh.toStdString());  // the generations stay as they were
        return failed(Outcome::Stopped, QString());
    }
    if (packed.outcome != engine::LzhOutcome::Done) {
        (void)fs.remove(fresh.toStdString());  // the archiver leaves none; an old one goes
        return failed(Outcome::ArchiveFailed,
                      packed.outcome == engine::LzhOutcome::Cancelled
                          ? engine::cancelledReason()
                          : archiveFailedReason(packed.code, packed.message));
    }

    const engine::GenerationMove move =
        engine::moveGenerationsUp(layout, ArchiveKind::Database, year, fs);
    ArchiveStep step;
    step.moved = move.steps;
    if (!move.ok()) {
        step.outcome = Outcome::NotMoved;
        step.reason = engine::notMovedReason(fresh, reasonOf(move.failure));
        return step;
    }
    step.archive = layout.generationPath(ArchiveKind::Database, year, 1);
    step.bytes = fs.info(step.archive.toStdString()).size;
    return step;
}

}  // namespace stage2
