#pragma once
// Safe access to the pass log in the BKUP folder. The log's name lies in a folder other users
// (or an earlier root pass) may write, so whatever is found there is not trusted: it is read
// only when it is a regular file of this user with no second name, opened without following a
// link and without waiting (a FIFO never blocks the pass), and only its tail, with a bound (a
// link to /dev/zero or a huge file never fills memory). Anything else at that name is moved
// aside under a dated name before the log is written, or the log is skipped.

#include "platform/fs/file_system.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace engine {

// Moves whatever lies at `path` that is not a regular file of ours (a link, a FIFO, a
// device, a folder, a file of another user or with a second hard link) aside to
// "<path>.aside-yyyyMMdd-HHmmss" (a number added when that is taken). Returns the
// operator's note: empty when nothing had to move; what was moved where; or, when it could
// not be moved, that the log is skipped this time and why.
[[nodiscard]] QString setLogAside(fsys::FileSystem& fs, const std::string& path,
                                  const QDateTime& when);

// Appends `lines` (whole lines, UTF-8) to the log at `path`: the old log's last `limit`
// bytes at most, from a whole line on, are kept; when the result exceeds `limit`, only
// its newest half from a whole line on. Written under a new name, synced, renamed over the
// old one, and the folder synced, so a log cut short never replaces the one before. A
// log that is not a regular file of ours is neither read nor replaced (fails with EPERM).
fsys::Status appendLog(fsys::FileSystem& fs, const std::string& path, const QByteArray& lines,
                       qint64 limit);

// The last `limit` bytes at most of the log at `path`, from a whole line on; empty when
// there is none or what lies there is not a regular file of ours (never followed, never
// waited on).
[[nodiscard]] QByteArray readLogTail(const std::string& path, qint64 limit);

}  // namespace engine
