#pragma once
// The installation's pass lock, shared by both programs: one pass at a time works on a BKUP
// folder. It is taken, or the pass is refused — never skipped: a pass that went on without
// it could shift generations under another pass's feet and lose one.

#include "engine/backup_layout.h"
#include "platform/fs/file_system.h"

#include <QString>

#include <memory>

namespace engine {

struct [[nodiscard]] PassLock {
    enum class State {
        Taken,    // `held` holds it until reset
        Held,     // another pass holds it
        Refused,  // it cannot be taken at all: `reason` says why, naming the lock file
    };
    State state = State::Taken;
    QString reason;  // for Refused: the operator's text (lock file, what is wrong, what to do)
    std::unique_ptr<fsys::FileLock> held;
};

// Tries once to take the lock file in the BKUP folder (which must exist). The lock file is
// made when missing; a file there that this user cannot open for writing, a link (even a
// dangling one), a FIFO, a folder or anything else that is not a regular file refuses.
PassLock takePassLock(const BackupLayout& layout, fsys::FileSystem& fs);

// The operator's text for a lock file that cannot be taken: the file, what is wrong with it.
[[nodiscard]] QString passLockRefusedMessage(const QString& lockPath, const QString& why);

}  // namespace engine
