#pragma once
// The archive engine of one program run: the year copy of the databases (Bk_DbCopy) and
// the PDF archive of the save year with its five generations (Bk_PdfArchive).
//
// Both write only below the BKUP folder and the list file in the program folder; the
// product's working databases and PDF files are only read. File-system failures skip the
// step concerned without a message; the conditions the operator must know about are shown
// through the shell.

#include "dao/cmndao.h"
#include "engine/lzh_calls.h"
#include "platform/ui/shell.h"
#include "settings/settings.h"
#include "tables/bk_copy_list.h"
#include "tables/tidy_up.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace engine {

// The period as the screen holds it (eight-digit numbers yyyymmdd) and the save year.
struct Period {
    std::int32_t PrdFrom = 0;
    std::int32_t PrdTo = 0;
    std::int32_t SaveYear = 0;
};

class ArchiveEngine {
  public:
    // `programFolder` is the folder of the running program (no trailing separator); the
    // list file rp.lst is kept there. `archiver` runs the archiver's command line.
    ArchiveEngine(const settings::Settings& settings, ui::Shell& shell, QString programFolder,
                  Archiver archiver = defaultArchiver());
    ~ArchiveEngine();

    // Copies the three databases into the BKUP folder and cuts the copies down to the
    // period. `result` ends 9 when a copy there is in use by another program (reported,
    // nothing further done), 0 when the copies were made and tidied.
    void Bk_DbCopy(std::int16_t& result, const Period& period);

    // Lists the month folders of the period in rp.lst and packs them into the archive of
    // each year of the period up to the save year, keeping five generations. A year's
    // generations move only once its new archive is complete; a failed or cancelled
    // archiving leaves them exactly as they were.
    void Bk_PdfArchive(const Period& period);

    const tables::BkCopyList& BkCopyList() const { return copyList_; }
    QString bkupFolder() const;                     // HenDir + "BKUP/"
    QString yearFolder(int year) const;             // BKUP folder + year, no trailing separator
    QString generationName(int year, int k) const;  // year folder/BKPDF<year>_No<k>.LZH
    QString listFilePath() const;                   // program folder/rp.lst

  private:
    void ensureBkupFolder();
    void writeListFile(const Period& period);
    void archiveYear(int year);
    void rotateGenerations(int year, const QString& newArchive);

    const settings::Settings& settings_;
    ui::Shell& shell_;
    QString programFolder_;
    Archiver archiver_;
    tables::BkCopyList copyList_;
    // The data access layer lives as long as the run: the copies stay open in it.
    std::unique_ptr<dao::CMNDAO> dao_;
    std::unique_ptr<tables::TidyUp> tidyUp_;
};

}  // namespace engine
