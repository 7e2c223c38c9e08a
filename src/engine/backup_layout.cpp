/*
 * Builds every path below the BKUP folder from the data folder's text, converted once to UTF-8
 * std::string, and renames the archive generations inside a year folder. A Mover wraps the file
 * system: each rename or remove is followed by a sync of the year folder, and the first failure
 * makes every later step a no-op. moveGenerationsUp and finishInterruptedMove both drive it
 * through moveBelow, which shifts the present generations up by one and then gives the fresh
 * archive number 1. presentGenerations finds each generation with findNoCase, so names on disk in
 * another letter case are still found, and they are renamed to the layout's exact names.
 */
#include "engine/backup_layout.h"

#include "engine/paths.h"

#include <cstdlib>

namespace engine {
namespace {

const char kSep = '/';

// The settings' text as the seam's path (UTF-8): the one place it changes type.
std::string native(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Built from the data pointer and the byte count, so the whole UTF-8 text is kept, even where
    // it holds a zero byte.
    return {utf8.constData(), static_cast<std::size_t>(utf8.size())};
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives an empty string, so fallbackListFile can test for emptiness; with
    // HOME unset as well, the path starts at "/.cache".
    return value ? value : "";
}

// Compares two names without regard to letter case (any script Qt knows the cases of).
bool sameNoCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

BackupLayout layoutFor(const settings::Settings& settings, const QString& programFolder) {
    return {settings.HenDir, programFolder + QChar(u'/') + QStringLiteral("rp.lst")};
}

BackupLayout::BackupLayout(const QString& henDir, const QString& listFile)
    : henDir_(native(henDir)), listFile_(native(listFile)) {}

std::string BackupLayout::bkupFolderPath() const {
    // henDir_ is joined without a separator, so the data folder must end with one: "/data/" gives
    // "/data/BKUP", but "/data" would give "/dataBKUP".
    return henDir_ + "BKUP";
}

std::string BackupLayout::bkupFolder() const {
    return bkupFolderPath() + kSep;
}

std::string BackupLayout::wholePeriodArchive() const {
    // Joined onto the folder path without the separator, so the file lies beside the BKUP folder:
    // "/data/" gives "/data/BKUP1.lzh".
    return bkupFolderPath() + "1.lzh";
}

std::string BackupLayout::fallbackListFile() const {
    std::string cache = environment("XDG_CACHE_HOME");
    if (cache.empty()) cache = environment("HOME") + "/.cache";
    return cache + "/tarnwick/rp.lst";
}

std::string BackupLayout::passLockPath() const {
    return bkupFolder() + ".tarnwick-pass.lock";
}

std::string BackupLayout::yearFolder(int year) const {
    return bkupFolder() + std::to_string(year);
}

std::string BackupLayout::copyPath(const QString& databaseFileName) const {
    return bkupFolder() + native(databaseFileName);
}

std::string BackupLayout::stem(ArchiveKind kind, int year) {
    // Pdf with 2024 gives "BKPDF2024"; every other kind gives "BKDB2024".
    return (kind == ArchiveKind::Pdf ? "BKPDF" : "BKDB") + std::to_string(year);
}

std::string BackupLayout::generationName(ArchiveKind kind, int year, int generation) {
    // Database, 2024, 3 gives "BKDB2024_No3.LZH", with an upper-case extension, while the fresh
    // and aside names end in lower-case ".lzh".
    return stem(kind, year) + "_No" + std::to_string(generation) + ".LZH";
}

std::string BackupLayout::generationPath(ArchiveKind kind, int year, int generation) const {
    return yearFolder(year) + kSep + generationName(kind, year, generation);
}

std::string BackupLayout::freshArchivePath(ArchiveKind kind, int year) const {
    return yearFolder(year) + kSep + stem(kind, year) + "_new.lzh";
}

std::string BackupLayout::oldestAsidePath(ArchiveKind kind, int year) const {
    return yearFolder(year) + kSep + stem(kind, year) + "_old.lzh";
}

fsys::Status makeBkupFolder(const BackupLayout& layout, fsys::FileSystem& fs) {
    return makeFolder(fs, layout.bkupFolderPath());
}

std::optional<std::string> findNoCase(fsys::FileSystem& fs, const std::string& folder,
                                      const std::string& name) {
    const std::string exact = folder + kSep + name;
    // The exact name is tried first, which saves listing the folder; any entry that is not Missing
    // counts, including a folder.
    if (fs.info(exact).kind != fsys::Kind::Missing) return exact;
    std::vector<std::string> names;
    // An unreadable folder gives nullopt, the same answer as a missing entry.
    if (!fs.list(folder, names).ok()) return std::nullopt;
    for (const std::string& n : names)
        if (sameNoCase(n, name)) return folder + kSep + n;
    return std::nullopt;
}

namespace {

// One move in progress: the steps it took, each synced, stopping at the first failure.
class Mover {
  public:
    Mover(fsys::FileSystem& fs, std::string folder) : fs_(fs), folder_(std::move(folder)) {}

    bool rename(const std::string& from, const std::string& to) {
        // After a failure, every later call does nothing and returns false, so callers can issue a
        // whole sequence of steps without checking each one.
        if (!move_.ok()) return false;
        move_.failure = fs_.rename(from, to);
        if (!move_.ok()) return false;
        move_.steps << QStringLiteral("renamed %1 -> %2")
                           .arg(QString::fromStdString(from), QString::fromStdString(to));
        // The folder is synced before the next step, so the steps reach the disk in order; a
        // failed sync also stops the move.
        return sync();
    }
    bool remove(const std::string& path) {
        if (!move_.ok()) return false;
        move_.failure = fs_.remove(path);
        if (!move_.ok()) return false;
        move_.steps << QStringLiteral("removed %1").arg(QString::fromStdString(path));
        return sync();
    }
    // Moves the record out, so the Mover is not used afterwards.
    GenerationMove done() { return std::move(move_); }

  private:
    bool sync() {
        move_.failure = fs_.syncDir(folder_);
        return move_.ok();
    }
    fsys::FileSystem& fs_;
    std::string folder_;
    GenerationMove move_;
};

// The generations present, by number (index 0 unused), as named on disk.
std::vector<std::optional<std::string>> presentGenerations(const BackupLayout& layout,
                                                           ArchiveKind kind, int year,
                                                           fsys::FileSystem& fs) {
    // One extra slot, so that index k is generation k.
    std::vector<std::optional<std::string>> present(BackupLayout::kGenerations + 1);
    for (int k = 1; k <= BackupLayout::kGenerations; ++k)
        present[static_cast<size_t>(k)] =
            findNoCase(fs, layout.yearFolder(year), layout.generationName(kind, year, k));
    return present;
}

// Moves generations k-1 .. 1 (those present) up by one, then the fresh archive to 1.
void moveBelow(Mover& mover, const BackupLayout& layout, ArchiveKind kind, int year, int k,
               const std::vector<std::optional<std::string>>& present) {
    // Works from the highest number down, so each target j+1 is already free: 4→5 runs only after
    // 5 has gone aside. Missing generations are skipped, and a hole in the numbers moves up with
    // them.
    for (int j = k - 1; j >= 1; --j) {
        if (const auto& g = present[static_cast<size_t>(j)])
            mover.rename(*g, layout.generationPath(kind, year, j + 1));
    }
    // When the fresh archive is not there, this rename fails and that failure is recorded.
    mover.rename(layout.freshArchivePath(kind, year), layout.generationPath(kind, year, 1));
}

bool exists(fsys::FileSystem& fs, const std::string& path) {
    return fs.info(path).kind != fsys::Kind::Missing;
}

}  // namespace

GenerationMove moveGenerationsUp(const BackupLayout& layout, ArchiveKind kind, int year,
                                 fsys::FileSystem& fs) {
    Mover mover(fs, layout.yearFolder(year));
    const auto present = presentGenerations(layout, kind, year, fs);
    const std::string aside = layout.oldestAsidePath(kind, year);
    const auto& oldest = present[BackupLayout::kGenerations];
    // The oldest is put aside first, so 4→5 does not overwrite it, and it stays reachable if a
    // later step fails.
    if (oldest) mover.rename(*oldest, aside);
    moveBelow(mover, layout, kind, year, BackupLayout::kGenerations, present);
    // Removed only after the fresh archive has taken generation 1's name.
    if (oldest) mover.remove(aside);
    return mover.done();
}

GenerationMove finishInterruptedMove(const BackupLayout& layout, ArchiveKind kind, int year,
                                     fsys::FileSystem& fs) {
    Mover mover(fs, layout.yearFolder(year));
    const std::string fresh = layout.freshArchivePath(kind, year);
    const std::string aside = layout.oldestAsidePath(kind, year);
    const bool asideThere = exists(fs, aside);
    if (!exists(fs, fresh)) {
        // The move got as far as the fresh archive's rename: only the aside one is left.
        if (asideThere) mover.remove(aside);
        // With no fresh archive and no aside one, nothing is done and the empty move is ok.
        return mover.done();
    }
    const auto present = presentGenerations(layout, kind, year, fs);
    // For example, a move cut after 5→aside and 4→5 leaves 1, 2, 3 and 5: 4 is missing below the
    // present 5, so gap is 4, and moveBelow moves 3→4, 2→3, 1→2, then fresh→1.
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
        // This covers both a pass that died before its first rename and a fresh archive with no
        // generations present.
        mover.remove(fresh);  // never moved: the new pass makes its own
        return mover.done();
    }
    moveBelow(mover, layout, kind, year, gap, present);
    // Only after the fresh archive has become 1.
    if (asideThere) mover.remove(aside);
    return mover.done();
}

}  // namespace engine
