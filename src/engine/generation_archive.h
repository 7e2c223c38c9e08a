#pragma once
// One year's archive with five generations, for either kind (the PDF archive of the first
// stage, the database archive of the second): the year folder made, a move an earlier run
// could not finish completed, the list written when it is this archive's own, the fresh
// archive packed and verified by the archiver under a name of its own, and only then the
// generations moved up (5 goes, 4 -> 5 ... 1 -> 2, new -> 1), one synced rename at a time.
//
// A failure before the move leaves every generation exactly as it was; a failure during
// the move leaves every archive under some name, and the next run completes the move. The
// result says what happened in neutral terms: each program words it for its operator.

#include "engine/backup_layout.h"
#include "engine/lzh_calls.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace engine {

struct GenerationRequest {
    ArchiveKind kind = ArchiveKind::Pdf;
    int year = 0;
    std::string listFile;  // the list the archiver reads
    // The list's bytes when the list belongs to this archive alone: written (replacing any
    // left by a killed run) just before the pack and removed after it. Empty: the list is
    // written already and stays.
    std::optional<std::string> listBytes;
    // Set: the archive is created with this mode (the archiver's default otherwise).
    std::optional<unsigned> archiveMode;
    // Once the archiver has returned, true means the run was stopped meanwhile: the new
    // archive is removed and the generations stay as they were; the archiver's own box
    // about its cancelled pack is not shown. Empty: never stopped.
    std::function<bool()> stopped;
};

struct [[nodiscard]] GenerationResult {
    enum class Outcome {
        Archived,      // the fresh archive is generation 1, every older one moved up
        NoYearFolder,  // the year folder cannot be made (`failure`)
        NotMoved,      // an earlier move, or this one, could not be completed (`failure`)
        ListFailed,    // the archive's own list could not be written (`failure`)
        PackFailed,    // the archiver failed (`packed`); the generations are as they were
        Stopped,       // the run was stopped during the pack; the generations as they were
    };
    Outcome outcome = Outcome::Archived;
    fsys::Status failure;
    LzhResult packed;     // what the archiver reported, once it ran
    std::string fresh;    // NotMoved after the pack: where the new archive waits
    std::string archive;  // generation 1, once archived
    QStringList moved;    // the generation move, step by step
    double seconds = 0;   // how long the pack took
    bool ok() const { return outcome == Outcome::Archived; }
};

// Makes the year's new generation 1 from the list, talking to the operator through `shell`
// (the archiver's progress after the progress line's text, a failure in its own box).
GenerationResult archiveGeneration(const BackupLayout& layout, const GenerationRequest& request,
                                   ui::Shell& shell, const Archiver& archiver,
                                   fsys::FileSystem& fs);

// Replaces the file at `path` with `bytes`: the old one goes first (a list that cannot be
// removed must not be taken for this run's), then the new one is written and synced.
[[nodiscard]] fsys::Status replaceFile(fsys::FileSystem& fs, const std::string& path,
                                       const std::string& bytes);

}  // namespace engine
