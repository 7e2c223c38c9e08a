#pragma once
// The archive engine of one program run: the year copy of the databases (Bk_DbCopy) and
// the PDF archive of the save year with its five generations (Bk_PdfArchive).
//
// Both write only below the BKUP folder and the list file; the product's working
// databases and PDF files are only read. Every change on disk goes through the
// file-system seam. Questions to the operator (making a folder) go through the shell;
// what a step ended with is returned, and the pass flow tells the operator.

#include "dao/cmndao.h"
#include "engine/backup_layout.h"
#include "engine/copy_set.h"
#include "engine/lzh_calls.h"
#include "engine/outcomes.h"
#include "engine/pass.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"
#include "settings/settings.h"
#include "tables/bk_copy_list.h"
#include "tables/tidy_up.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace engine {

// The two long steps of a pass, as the run flow calls them.
class PassSteps {
  public:
    virtual ~PassSteps() = default;

    // Copies the three databases into the BKUP folder and cuts the copies down to the
    // pass's period. InUse when a copy there is held open by another program (nothing is
    // done then).
    virtual CopyReport Bk_DbCopy(const Pass& pass) = 0;

    // Lists the month folders of the period in the list file and packs them into the
    // archive of each year of the period up to the save year, keeping five generations.
    // A year's generations move only once its new archive is complete; a failed or
    // cancelled archiving leaves them exactly as they were.
    virtual ArchiveReport Bk_PdfArchive(const Pass& pass) = 0;

    // Closes the copies the year copy left open, so that their lock files go (before the
    // second stage is started on them).
    virtual void releaseCopies() = 0;
};

// The month folders of the period that exist below the PDF folder, as "2024/B01" (the
// folder's name as the listing gives it), in month order.
[[nodiscard]] QStringList monthFolders(const settings::Settings& settings, fsys::FileSystem& fs,
                                       const Period& period);

class ArchiveEngine : public PassSteps {
  public:
    // `programFolder` is the folder of the running program (no trailing separator); the
    // list file rp.lst is kept there. `archiver` runs the archiver's command line; `fs` is
    // where every change on disk goes.
    ArchiveEngine(const settings::Settings& settings, ui::Shell& shell, QString programFolder,
                  Archiver archiver = defaultArchiver(),
                  fsys::FileSystem& fs = fsys::realFileSystem());
    ~ArchiveEngine() override;

    CopyReport Bk_DbCopy(const Pass& pass) override;
    ArchiveReport Bk_PdfArchive(const Pass& pass) override;
    void releaseCopies() override;

    const tables::BkCopyList& BkCopyList() const { return copyList_; }
    const BackupLayout& layout() const { return layout_; }

  private:
    bool copiesFree(CopyReport& report);
    bool copyOne(const DatabaseCopy& copy, const Period& period, CopyReport& report,
                 const db::SourceSnapshots* snapshots = nullptr);
    struct ListFile {
        std::string path;
        fsys::Status failure;
        int lines = 0;
        // Held until the archives are made: the list's folder, shared with passes on other
        // installations that run the same program.
        std::vector<std::unique_ptr<fsys::FileLock>> locks;
    };
    ListFile writeListFile(const Period& period);
    QString listLines(const Period& period, int& count);
    YearArchive archiveYear(int year, const std::string& listFile);

    const settings::Settings& settings_;
    ui::Shell& shell_;
    BackupLayout layout_;
    Archiver archiver_;
    fsys::FileSystem& fs_;
    std::optional<CopySet> copies_;  // filled by the year copy
    tables::BkCopyList copyList_;    // what the tidy-up reads, as long as it lives
    // The data access layer lives as long as the run: the copies stay open in it.
    std::unique_ptr<dao::CMNDAO> dao_;
    std::unique_ptr<tables::TidyUp> tidyUp_;
};

}  // namespace engine
