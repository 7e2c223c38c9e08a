#pragma once
// The existing-archive status: which archives exist for the whole period and for each
// year of the period, and when they were last written.

#include "engine/backup_layout.h"
#include "engine/period.h"
#include "platform/files/file_attr.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"

#include <QString>

namespace console {

struct StatusRequest {
    bool wholePeriod = false;  // Chk_Bkup(0) ticked: the whole-period database archive
    bool years = false;        // Chk_Bkup(1) ticked: one block per year of the period
    engine::Period period;
    int saveYear = 0;  // no year after it is reported
};

// The status text. With `years` asked for, the BKUP folder is made when it is missing (the
// year copy relies on it); a folder that cannot be made is reported through the shell.
// `fileAttr` may be null (dates and times then read 00000000 and 0).
[[nodiscard]] QString archiveStatus(const engine::BackupLayout& layout,
                                    const StatusRequest& request, files::FileAttr* fileAttr,
                                    ui::Shell& shell, fsys::FileSystem& fs);

}  // namespace console
