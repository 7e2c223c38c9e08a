#pragma once
// What a pass would do, found out without writing anything of the installation: per table
// the rows the year copy would keep and delete, the PDF files the archive would pack with
// their bytes, and how the generations would move. The databases are copied and tidied
// in a temporary folder outside the installation (the same code as a real pass, so the
// counts are the real ones), which is removed again.

#include "engine/backup_layout.h"
#include "engine/outcomes.h"
#include "engine/pass.h"
#include "platform/ui/shell.h"
#include "settings/settings.h"

#include <QString>
#include <QStringList>

namespace engine {

struct DryRunReport {
    CopyReport copy;       // when the databases were asked for
    QStringList pdfFiles;  // the files the archive would hold, as named in it
    unsigned long long pdfBytes = 0;
    QStringList moves;  // how the generations would move, one line each
    QString failure;    // why the dry run could not tell everything
};

[[nodiscard]] DryRunReport dryRun(const Pass& pass, const settings::Settings& settings,
                                  const QString& programFolder, ui::Shell& shell);

// The report as lines for people.
[[nodiscard]] QStringList dryRunLines(const Pass& pass, const DryRunReport& report);

}  // namespace engine
