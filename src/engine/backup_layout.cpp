#include "engine/backup_layout.h"

namespace engine {
namespace {

const QChar kSep = u'/';

std::string native(const QString& path) {
    return path.toStdString();
}

}  // namespace

BackupLayout layoutFor(const settings::Settings& settings, const QString& programFolder) {
    return {settings.HenDir, programFolder + kSep + QStringLiteral("rp.lst")};
}

BackupLayout::BackupLayout(QString henDir, QString listFile)
    : henDir_(std::move(henDir)), listFile_(std::move(listFile)) {}

QString BackupLayout::bkupFolderPath() const {
    return henDir_ + QStringLiteral("BKUP");
}

QString BackupLayout::bkupFolder() const {
    return bkupFolderPath() + kSep;
}

QString BackupLayout::wholePeriodArchive() const {
    return bkupFolderPath() + QStringLiteral("1.lzh");
}

QString BackupLayout::yearFolder(int year) const {
    return bkupFolder() + QString::number(year);
}

QString BackupLayout::copyPath(const QString& databaseFileName) const {
    return bkupFolder() + databaseFileName;
}

QString BackupLayout::stem(ArchiveKind kind, int year) const {
    return (kind == ArchiveKind::Pdf ? QStringLiteral("BKPDF") : QStringLiteral("BKDB")) +
           QString::number(year);
}

QString BackupLayout::generationName(ArchiveKind kind, int year, int generation) const {
    return stem(kind, year) + QStringLiteral("_No") + QString::number(generation) +
           QStringLiteral(".LZH");
}

QString BackupLayout::generationPath(ArchiveKind kind, int year, int generation) const {
    return yearFolder(year) + kSep + generationName(kind, year, generation);
}

QString BackupLayout::freshArchivePath(ArchiveKind kind, int year) const {
    return yearFolder(year) + kSep + stem(kind, year) + QStringLiteral("_new.lzh");
}

std::optional<QString> findNoCase(fsys::FileSystem& fs, const QString& folder,
                                  const QString& name) {
    const QString exact = folder + kSep + name;
    if (fs.info(native(exact)).kind != fsys::Kind::Missing) return exact;
    std::vector<std::string> names;
    if (!fs.list(native(folder), names).ok()) return std::nullopt;
    for (const std::string& n : names) {
        const QString candidate = QString::fromStdString(n);
        if (candidate.compare(name, Qt::CaseInsensitive) == 0) return folder + kSep + candidate;
    }
    return std::nullopt;
}

GenerationMove moveGenerationsUp(const BackupLayout& layout, ArchiveKind kind, int year,
                                 const QString& fresh, fsys::FileSystem& fs) {
    GenerationMove move;
    const QString folder = layout.yearFolder(year);
    std::optional<QString> present[BackupLayout::kGenerations + 1];
    for (int k = 1; k <= BackupLayout::kGenerations; ++k)
        present[k] = findNoCase(fs, folder, layout.generationName(kind, year, k));

    auto rename = [&](const QString& from, const QString& to) {
        move.failure = fs.rename(native(from), native(to));
        if (move.ok()) move.steps << QStringLiteral("renamed %1 -> %2").arg(from, to);
        return move.ok();
    };
    // 4 replaces 5 in one step (the old 5 goes as 4 takes its name); the others move into
    // places already emptied.
    const bool oldestReplaced = present[4].has_value();
    for (int k = BackupLayout::kGenerations - 1; k >= 1; --k) {
        if (!present[k]) continue;
        const QString target =
            present[k + 1] && k + 1 == BackupLayout::kGenerations
                ? *present[k + 1]
                : layout.generationPath(kind, year, k + 1);
        if (!rename(*present[k], target)) return move;
    }
    if (!rename(fresh, layout.generationPath(kind, year, 1))) return move;
    if (present[BackupLayout::kGenerations] && !oldestReplaced) {
        move.failure = fs.remove(native(*present[BackupLayout::kGenerations]));
        if (!move.ok()) return move;
        move.steps << QStringLiteral("removed %1").arg(*present[BackupLayout::kGenerations]);
    }
    move.failure = fs.syncDir(native(folder));
    return move;
}

}  // namespace engine
