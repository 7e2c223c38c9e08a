#include "engine/backup_layout.h"

#include "engine/paths.h"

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

QString BackupLayout::fallbackListFile() const {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
    return cache + QStringLiteral("/tarnwick/rp.lst");
}

QString BackupLayout::passLockPath() const {
    return bkupFolder() + QStringLiteral(".tarnwick-pass.lock");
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

QString BackupLayout::oldestAsidePath(ArchiveKind kind, int year) const {
    return yearFolder(year) + kSep + stem(kind, year) + QStringLiteral("_old.lzh");
}

fsys::Status makeBkupFolder(const BackupLayout& layout, fsys::FileSystem& fs) {
    return makeFolder(fs, native(layout.bkupFolderPath()));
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

namespace {

// One move in progress: the steps it took, each synced, stopping at the first failure.
class Mover {
  public:
    Mover(fsys::FileSystem& fs, QString folder) : fs_(fs), folder_(std::move(folder)) {}

    bool rename(const QString& from, const QString& to) {
        if (!move_.ok()) return false;
        move_.failure = fs_.rename(native(from), native(to));
        if (!move_.ok()) return false;
        move_.steps << QStringLiteral("renamed %1 -> %2").arg(from, to);
        return sync();
    }
    bool remove(const QString& path) {
        if (!move_.ok()) return false;
        move_.failure = fs_.remove(native(path));
        if (!move_.ok()) return false;
        move_.steps << QStringLiteral("removed %1").arg(path);
        return sync();
    }
    GenerationMove done() { return std::move(move_); }

  private:
    bool sync() {
        move_.failure = fs_.syncDir(native(folder_));
        return move_.ok();
    }
    fsys::FileSystem& fs_;
    QString folder_;
    GenerationMove move_;
};

// The generations present, by number (index 0 unused), as named on disk.
std::vector<std::optional<QString>> presentGenerations(const BackupLayout& layout, ArchiveKind kind,
                                                       int year, fsys::FileSystem& fs) {
    std::vector<std::optional<QString>> present(BackupLayout::kGenerations + 1);
    for (int k = 1; k <= BackupLayout::kGenerations; ++k)
        present[static_cast<size_t>(k)] =
            findNoCase(fs, layout.yearFolder(year), layout.generationName(kind, year, k));
    return present;
}

// Moves generations k-1 .. 1 (those present) up by one, then the fresh archive to 1.
void moveBelow(Mover& mover, const BackupLayout& layout, ArchiveKind kind, int year, int k,
               const std::vector<std::optional<QString>>& present) {
    for (int j = k - 1; j >= 1; --j) {
        if (const auto& g = present[static_cast<size_t>(j)])
            mover.rename(*g, layout.generationPath(kind, year, j + 1));
    }
    mover.rename(layout.freshArchivePath(kind, year), layout.generationPath(kind, year, 1));
}

bool exists(fsys::FileSystem& fs, const QString& path) {
    return fs.info(native(path)).kind != fsys::Kind::Missing;
}

}  // namespace

GenerationMove moveGenerationsUp(const BackupLayout& layout, ArchiveKind kind, int year,
                                 fsys::FileSystem& fs) {
    Mover mover(fs, layout.yearFolder(year));
    const auto present = presentGenerations(layout, kind, year, fs);
    const QString aside = layout.oldestAsidePath(kind, year);
    const auto& oldest = present[BackupLayout::kGenerations];
    if (oldest) mover.rename(*oldest, aside);
    moveBelow(mover, layout, kind, year, BackupLayout::kGenerations, present);
    if (oldest) mover.remove(aside);
    return mover.done();
}

GenerationMove finishInterruptedMove(const BackupLayout& layout, ArchiveKind kind, int year,
                                     fsys::FileSystem& fs) {
    Mover mover(fs, layout.yearFolder(year));
    const QString fresh = layout.freshArchivePath(kind, year);
    const QString aside = layout.oldestAsidePath(kind, year);
    const bool asideThere = exists(fs, aside);
    if (!exists(fs, fresh)) {
        // The move got as far as the fresh archive's rename: only the aside one is left.
        if (asideThere) mover.remove(aside);
        return mover.done();
    }
    const auto present = presentGenerations(layout, kind, year, fs);
    int gap = 0;  // the lowest number missing below a present one
    for (int k = 1; k <= BackupLayout::kGenerations && gap == 0; ++k) {
        if (present[static_cast<size_t>(k)]) continue;
        for (int j = k + 1; j <= BackupLayout::kGenerations; ++j)
            if (present[static_cast<size_t>(j)]) gap = k;
    }
    if (gap == 0 && asideThere) {
        // Cut short right after the oldest went aside: its place is the gap.
        for (int k = 1; k <= BackupLayout::kGenerations && gap == 0; ++k)
            if (!present[static_cast<size_t>(k)]) gap = k;
    }
    if (gap == 0) {
        mover.remove(fresh);  // never moved: the new pass makes its own
        return mover.done();
    }
    moveBelow(mover, layout, kind, year, gap, present);
    if (asideThere) mover.remove(aside);
    return mover.done();
}

}  // namespace engine
