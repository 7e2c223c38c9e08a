#pragma once
// When an archive file was last written, in the compact forms the status texts show:
// the date as eight digits YYYYMMDD and the time as the number hhmm. Both read the
// file-attribute component's LastWriteTime text ("2024年4月17日 9:05:07").

#include "platform/files/file_attr.h"

#include <QString>

#include <cstdint>

namespace settings {

// The date of `path`'s last write as YYYYMMDD, or "00000000" when it cannot be
// determined (no component, no file, a text without 年, 月 or 日). `kind` "L" selects
// the last-write time, the only kind there is. `fileAttr` may be null (component missing).
[[nodiscard]] QString Dt_FileDate(files::FileAttr* fileAttr, const QString& path,
                                  const QString& kind);

// The time of `path`'s last write as hours × 100 + minutes (9:05 gives 905), or 0 when it
// cannot be determined.
[[nodiscard]] std::int16_t Dt_FileTime(files::FileAttr* fileAttr, const QString& path);

// The two readings of a component time text, exposed for tests.
[[nodiscard]] QString dateFromTimeText(const QString& s);
[[nodiscard]] std::int16_t timeFromTimeText(const QString& s);

}  // namespace settings
