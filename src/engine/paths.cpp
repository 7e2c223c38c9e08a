/*
 * Small path helpers and the folder maker. makeFolder does the filesystem work and returns a
 * Status. Path_MakeFolder wraps it for the operator: an EEXIST failure becomes a Yes/No question
 * that is asked again after each No, and any other failure becomes a message box numbered by
 * folderErrorFromErrno.
 */
#include "engine/paths.h"

#include "engine/messages.h"

#include <cerrno>

namespace engine {

int Str_FindNoCase(const QString& text, const QString& sought) {
    // indexOf returns -1 when absent, so adding 1 gives 0 for not found and 1-based positions
    // otherwise.
    return static_cast<int>(text.indexOf(sought, 0, Qt::CaseInsensitive)) + 1;
}

QString Path_FileName(const QString& path) {
    QString s = path;
    s.replace(u'/', u'\\');
    const int length = static_cast<int>(s.size());
    int n;
    if (Str_FindNoCase(s, QStringLiteral("\\")) == length && length > 0) {
        n = length == 1 ? 1 : length - 1;
    } else {
        // Otherwise the folder part runs through the last backslash: C:\x\ZNpdf.mdb gives n = 5.
        n = static_cast<int>(s.lastIndexOf(u'\\')) + 1;
    }
    if (n == 0) return s;  // no folder part at all
    QString folder = s.left(n);
    if (folder.endsWith(u':')) folder += u'\\';
    return s.mid(folder.size());
}

QString Path_StripExt(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? path : path.left(dot);
}

FolderError folderErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return {76, QStringLiteral("パスが見つかりません。")};
        case ENAMETOOLONG:
        case EINVAL:
            return {52, QStringLiteral("ファイル名または番号が不正です。")};
        case ENOSPC:
        case EDQUOT:
            return {61, QStringLiteral("ディスクの空き容量が不足しています。")};
        default:  // EEXIST, EACCES, EPERM, EROFS, ...
            return {75, QStringLiteral("パス名が無効です。")};
    }
}

fsys::Status makeFolder(fsys::FileSystem& fs, const std::string& folder, Levels levels) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const fsys::Info info = fs.info(path);
    if (info.kind == fsys::Kind::Directory) return {};
    if (info.kind != fsys::Kind::Missing)
        return fsys::Status::failure(fsys::Op::MakeDir, folder, EEXIST);
    if (levels == Levels::All) {
        const auto cut = path.rfind('/');
        // cut > 0 stops the climb at the root. For /a/b/c the recursion makes /a, then /a/b, then
        // /a/b/c, stopping early at the first level that is already a folder.
        if (cut != std::string::npos && cut > 0) {
            if (fsys::Status s = makeFolder(fs, path.substr(0, cut), Levels::All); !s.ok())
                return s;
        }
    }
    return fsys::makeDirSynced(fs, folder);
}

void Path_MakeFolder(ui::Shell& shell, const QString& path, fsys::FileSystem& fs) {
    if (path.isEmpty()) return;
    QString folder = path;
    if (!folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += u'/';
    const std::string native = QString(folder).replace(u'\\', u'/').toStdString();
    for (;;) {
        const fsys::Status made = makeFolder(fs, native);
        if (made.ok()) return;
        const FolderError e = folderErrorFromErrno(made.code());
        // The question is about an entry that is in the way; any other failure (no right to
        // make it, a missing parent, a full disk) is told with the folder and the system's
        // reason.
        if (made.code() != EEXIST) {
            // The error number is shown in hex after &H, so 76 appears as &H4C.
            shell.msgBox(QStringLiteral("FendralM: &H%1\r%2\r\n%3")
                             .arg(QString::number(e.number, 16).toUpper(), e.description,
                                  systemReasonsInJapanese(QString::fromStdString(made.message()))),
                         ui::kOkOnly | ui::kExclamation, ui::programTitle());
            return;
        }
        const int answer =
            shell.msgBox(folder + QStringLiteral("は既に存在しています。そこにコピーしますか？"),
                         ui::kYesNo | ui::kExclamation, productName());
        // Any answer other than No ends the loop; No goes round and tries to make the folder
        // again.
        if (answer != ui::kAnswerNo) return;  // Yes: go on without making it
    }
}

}  // namespace engine
