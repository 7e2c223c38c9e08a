#pragma once
// Path and folder helpers shared by the archive engine and the status display.
// Paths accept both "\" and "/" as folder separators; the platform separator is "/".

#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"

#include <QString>

namespace engine {

// Position (from 1) of the first occurrence of `sought` in `text`, letter case
// ignored; 0 when absent. An empty `sought` is found at position 1.
int Str_FindNoCase(const QString& text, const QString& sought);

// The file-name part of `path`: what follows its folder part ("C:\x\ZNpdf.mdb" and
// "/x/ZNpdf.mdb" give "ZNpdf.mdb"; a path ending with a separator gives ""). A path
// without any separator is all file name.
QString Path_FileName(const QString& path);

// `path` without its last "." and what follows ("C:\a.b\c" gives "C:\a"); unchanged when
// it has no ".".
QString Path_StripExt(const QString& path);

// Makes the folder `folder` when it is missing, and with Levels::All any missing folder
// above it; each folder made is synced into its parent. A folder already there is no
// failure; anything else at its name fails with EEXIST. This is the one routine by which
// the program makes folders: the operator's form below asks and tells on top of it.
enum class Levels { Last, All };
[[nodiscard]] fsys::Status makeFolder(fsys::FileSystem& fs, const std::string& folder,
                                      Levels levels = Levels::Last);

// Makes the folder `path` (with or without a closing separator); only the last level is
// made, and a folder already there is left as it is. When that fails because an entry of that name
// exists or access is refused, asks the operator (Yes: go on without it; No: try again); any other
// failure is shown with its number and description. Never fails towards its caller; an empty path
// does nothing.
void Path_MakeFolder(ui::Shell& shell, const QString& path,
                     fsys::FileSystem& fs = fsys::realFileSystem());

// The operating system's failure to make a folder, as the error number and description
// the operator is shown (75 path/file access error, 76 path not found, ...).
struct FolderError {
    int number = 0;
    QString description;
};
FolderError folderErrorFromErrno(int err);

// The product name shown as the title of the exists question.
inline QString productName() {
    return QStringLiteral("Tarnwick");
}

}  // namespace engine
