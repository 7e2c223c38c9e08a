#include "engine/archive_engine.h"

#include "engine/paths.h"

namespace engine {

ArchiveEngine::ArchiveEngine(const settings::Settings& settings, ui::Shell& shell,
                             QString programFolder, Archiver archiver, fsys::FileSystem& fs)
    : settings_(settings),
      shell_(shell),
      layout_(layoutFor(settings, programFolder)),
      archiver_(std::move(archiver)),
      fs_(fs) {}

ArchiveEngine::~ArchiveEngine() = default;

bool ArchiveReport::allArchived() const {
    if (years.empty()) return false;
    for (const YearArchive& y : years)
        if (y.outcome != ArchiveOutcome::Archived) return false;
    return true;
}

bool ArchiveReport::anyFailed() const {
    for (const YearArchive& y : years)
        if (y.outcome == ArchiveOutcome::Failed || y.outcome == ArchiveOutcome::NotMoved ||
            y.outcome == ArchiveOutcome::Cancelled)
            return true;
    return false;
}

void ArchiveEngine::releaseCopies() {
    // The tidy-up's recordsets first, then the databases: their pending deletions become
    // durable and their lock files go.
    tidyUp_.reset();
    dao_.reset();
}

void ArchiveEngine::ensureBkupFolder() {
    // The status display makes the BKUP folder when the period box is ticked with the
    // mouse; ticked from the keyboard it may still be missing, and every copy and archive
    // below it would then fail.
    if (fs_.info(layout_.bkupFolderPath().toStdString()).kind == fsys::Kind::Missing)
        Path_MakeFolder(shell_, layout_.bkupFolderPath(), fs_);
}

}  // namespace engine
