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

void ArchiveEngine::releaseCopies() {
    // The tidy-up's recordsets first, then the databases: their pending deletions become
    // durable and their lock files go.
    tidyUp_.reset();
    dao_.reset();
}

}  // namespace engine
