#include "engine/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine {
namespace {

// An open log, or why it is not one to read.
struct Opened {
    int fd = -1;
    int err = 0;      // the open's errno (ENOENT: no log yet)
    QString notOurs;  // non-empty: what is at the name instead of a log of ours
    unsigned mode = 0644;
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
};

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("フォルダ");
    if (S_ISFIFO(mode)) return QStringLiteral("名前付きパイプ");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("デバイス");
    if (S_ISSOCK(mode)) return QStringLiteral("ソケット");
    return QStringLiteral("通常のファイルではないもの");
}

// The folder a file lies in, whose entry for it is synced.
std::string folderOf(const std::string& path) {
    const auto cut = path.rfind('/');
    return cut != std::string::npos && cut > 0 ? path.substr(0, cut) : std::string("/");
}

void openLog(const std::string& path, Opened& o) {
    o.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (o.fd < 0) {
        o.err = errno;
        if (o.err == ELOOP) o.notOurs = QStringLiteral("シンボリックリンク");
        return;
    }
    struct stat st {};
    if (::fstat(o.fd, &st) != 0) {
        o.err = errno;
        o.notOurs = QString::fromLocal8Bit(std::strerror(o.err));
    } else if (!S_ISREG(st.st_mode)) {
        o.notOurs = kindOf(st.st_mode);
    } else if (st.st_uid != ::geteuid()) {
        o.notOurs = QStringLiteral("他のユーザーのファイル");
    } else if (st.st_nlink != 1) {
        o.notOurs = QStringLiteral("別名（ハードリンク）のあるファイル");
    }
    o.mode = st.st_mode & 0666;
}

// The last `limit` bytes at most of an open regular file, from a whole line on.
QByteArray tailOf(int fd, qint64 limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return {};
    const qint64 from = st.st_size > limit ? st.st_size - limit : 0;
    QByteArray bytes(static_cast<qsizetype>(st.st_size - from), '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got),
                                  static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // cut short meanwhile: what was read is the tail
        got += n;
    }
    bytes.truncate(got);
    if (from > 0) bytes = bytes.mid(bytes.indexOf('\n') + 1);
    return bytes;
}

}  // namespace

QString setLogAside(fsys::FileSystem& fs, const std::string& path, const QDateTime& when) {
    Opened o;
    openLog(path, o);
    if (o.notOurs.isEmpty()) return {};
    const std::string stem =
        path + ".aside-" + when.toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::string aside = stem;
    for (int k = 2; fs.info(aside).kind != fsys::Kind::Missing && k < 100; ++k)
        aside = stem + "-" + std::to_string(k);
    // rename moves a link or a FIFO itself, never what it leads to.
    fsys::Status moved = fs.rename(path, aside);
    if (moved.ok()) {
        moved = fs.syncDir(folderOf(path));
        if (moved.ok())
            return QStringLiteral("ログ %1 は%2だったため、%3 に移しました。")
                .arg(QString::fromStdString(path), o.notOurs, QString::fromStdString(aside));
    }
    return QStringLiteral(
               "ログ %1 は%2で、移すこともできないため、今回はログに書いていません (%3)。")
        .arg(QString::fromStdString(path), o.notOurs, QString::fromStdString(moved.message()));
}

QByteArray readLogTail(const std::string& path, qint64 limit) {
    Opened o;
    openLog(path, o);
    if (o.fd < 0 || !o.notOurs.isEmpty()) return {};
    return tailOf(o.fd, limit);
}

fsys::Status appendLog(fsys::FileSystem& fs, const std::string& path, const QByteArray& lines,
                       qint64 limit) {
    const std::string& name = path;
    QByteArray text;
    unsigned mode = 0666;
    {
        Opened o;
        openLog(name, o);
        if (!o.notOurs.isEmpty()) return fsys::Status::failure(fsys::Op::Create, name, EPERM);
        if (o.fd < 0 && o.err != ENOENT)
            return fsys::Status::failure(fsys::Op::Create, name, o.err);
        if (o.fd >= 0) {
            text = tailOf(o.fd, limit);
            mode = o.mode;  // the log keeps the rights it was given
        }
    }
    text += lines;
    if (text.size() > limit) {
        // Keep the newest part, from a whole line on.
        text = text.right(limit / 2);
        text = text.mid(text.indexOf('\n') + 1);
    }
    const std::string temp = name + ".new";
    (void)fs.remove(temp);  // left by a killed pass (a link there is removed, not followed)
    if (fsys::Status s = fsys::writeWholeFile(fs, temp, text.toStdString(), mode); !s.ok())
        return s;
    if (fsys::Status s = fs.rename(temp, name); !s.ok()) {
        (void)fs.remove(temp);
        return s;
    }
    return fs.syncDir(folderOf(path));
}

}  // namespace engine
