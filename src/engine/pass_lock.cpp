/*
 * Takes the pass lock with one non-blocking try and sorts what happened into the three PassLock
 * states. Only a refusal builds operator text. For that text, the entry at the lock's name is
 * inspected without following links, and its kind together with the failed open's errno choose the
 * explanation handed to passLockRefusedMessage.
 */
#include "engine/pass_lock.h"

#include <pwd.h>

#include <cerrno>
#include <cstring>

namespace engine {
namespace {

QString userName(unsigned uid) {
    const passwd* pw = ::getpwuid(uid);  // once, on a refusal: no other thread looks it up
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// What is wrong at the lock's name, by what is there (not followed) and the open's errno.
QString whatIsWrong(const fsys::Info& there, int err) {
    // A missing entry with an errno other than ENOENT, and a regular file refused for any other
    // reason, leave the switch and fall through to the generic checks below.
    switch (there.kind) {
        case fsys::Kind::Symlink:
            return QStringLiteral("シンボリックリンクです（ロックには使えません）。");
        case fsys::Kind::Directory:
            return QStringLiteral("フォルダです（ロックには使えません）。");
        case fsys::Kind::Other:
            return QStringLiteral("通常のファイルではありません（名前付きパイプ等）。");
        case fsys::Kind::Missing:
            if (err == ENOENT) return QStringLiteral("BKUP フォルダがありません。");
            break;
        case fsys::Kind::File:
            // Owner and permission bits are shown for a file this user may not write: mode 0100640
            // is masked to 0640 and printed as four zero-padded octal digits.
            if (err == EACCES || err == EPERM)
                return QStringLiteral("書き込みできません（所有者 %1、権限 %2）。")
                    .arg(userName(there.owner))
                    .arg(there.mode & 07777, 4, 8, QChar(u'0'));
            break;
    }
    if (err == EACCES || err == EPERM || err == EROFS)
        return QStringLiteral("作成できません（フォルダに書き込めません）。");
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

PassLock takePassLock(const BackupLayout& layout, fsys::FileSystem& fs) {
    PassLock lock;
    const std::string path = layout.passLockPath();
    const fsys::Status s = fsys::FileLock::tryLock(path, lock.held);
    // A successful try keeps the default Taken state, and `held` now owns the lock.
    if (s.ok()) return lock;
    // EWOULDBLOCK means another holder has the lock, so Held carries no reason text, unlike
    // Refused.
    if (s.code() == EWOULDBLOCK) {
        lock.state = PassLock::State::Held;
        return lock;
    }
    lock.state = PassLock::State::Refused;
    lock.reason =
        passLockRefusedMessage(QString::fromStdString(path), whatIsWrong(fs.info(path), s.code()));
    return lock;
}

QString passLockRefusedMessage(const QString& lockPath, const QString& why) {
    return QStringLiteral("保存処理の排他ロックを取れないため、処理を中止しました。\r\n") +
           lockPath + QStringLiteral("\r\n") + why +
           QStringLiteral(
               "\r\n他の保存処理が実行中でないことを確かめ、このファイルを削除してから、"
               "もう一度処理願います");
}

}  // namespace engine
