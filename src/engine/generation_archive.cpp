#include "engine/generation_archive.h"

#include <cerrno>
#include <chrono>

#include "engine/paths.h"

namespace engine {
namespace {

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

GenerationResult ended(GenerationResult::Outcome outcome, fsys::Status failure = {}) {
    GenerationResult r;
    r.outcome = outcome;
    r.failure = std::move(failure);
    return r;
}

}  // namespace

fsys::Status replaceFile(fsys::FileSystem& fs, const std::string& path, const std::string& bytes) {
    const fsys::Status removed = fs.remove(path);
    if (!removed.ok() && removed.code() != ENOENT) return removed;
    return fsys::writeWholeFile(fs, path, bytes);
}

GenerationResult archiveGeneration(const BackupLayout& layout, const GenerationRequest& request,
                                   ui::Shell& shell, const Archiver& archiver,
                                   fsys::FileSystem& fs) {
    using Outcome = GenerationResult::Outcome;
    const ArchiveKind kind = request.kind;
    const int year = request.year;
    if (fsys::Status s = makeFolder(fs, layout.yearFolder(year)); !s.ok())
        return ended(Outcome::NoYearFolder, std::move(s));

    // A move an earlier run could not finish is completed first, so that its archive and
    // every generation keep their places before this run adds its own.
    GenerationMove earlier = finishInterruptedMove(layout, kind, year, fs);
    if (!earlier.ok()) return ended(Outcome::NotMoved, std::move(earlier.failure));

    if (request.listBytes) {
        if (fsys::Status s = replaceFile(fs, request.listFile, *request.listBytes); !s.ok())
            return ended(Outcome::ListFailed, std::move(s));
    }

    const std::string fresh = layout.freshArchivePath(kind, year);
    Archiver packer = archiver;
    if (request.archiveMode) {
        packer = [&archiver, mode = *request.archiveMode](const std::string& line,
                                                          const lha::RunOptions& options) {
            lha::RunOptions narrowed = options;
            narrowed.archiveMode = mode;
            return archiver(line, narrowed);
        };
    }
    // No archive of the fresh name is left after the completed move above: the archive is
    // new, and nothing is asked about it.
    QuietWhenStopped archiverShell(shell, request.stopped);
    const auto start = std::chrono::steady_clock::now();
    GenerationResult result;
    result.packed = Lzh_PackNew(archiverShell, packer, QString::fromStdString(fresh),
                                QString::fromStdString(request.listFile));
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A list of this archive alone is left behind by no run: the next one writes its own.
    if (request.listBytes) (void)fs.remove(request.listFile);
    if (request.stopped && request.stopped()) {
        (void)fs.remove(fresh);  // the generations stay as they were
        result.outcome = Outcome::Stopped;
        return result;
    }
    if (result.packed.outcome != LzhOutcome::Done) {
        (void)fs.remove(fresh);  // the archiver leaves none; an old one goes
        result.outcome = Outcome::PackFailed;
        return result;
    }

    GenerationMove move = moveGenerationsUp(layout, kind, year, fs);
    result.moved = move.steps;
    if (!move.ok()) {
        result.outcome = Outcome::NotMoved;
        result.failure = std::move(move.failure);
        result.fresh = fresh;
        return result;
    }
    result.archive = layout.generationPath(kind, year, 1);
    return result;
}

}  // namespace engine
