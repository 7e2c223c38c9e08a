/*
 * Lists the installation's three database copies, main, log and classification, from their
 * settings and the BKUP layout. It also tells which copy is held and fills the fixed-size list
 * that the tidy-up takes.
 */
#include "engine/copy_set.h"

#include "engine/paths.h"

namespace engine {

CopySet::CopySet(const settings::Settings& settings, const BackupLayout& layout) {
    const std::pair<schema::Database, QString> sources[] = {
        {schema::Database::Main, settings.HenDB},
        {schema::Database::Log, settings.HenDB2},
        {schema::Database::Classification, settings.HenDB4},
    };
    for (const auto& [database, source] : sources) {
        DatabaseCopy copy;
        copy.database = database;
        copy.source = source;
        copy.fileName = Path_FileName(source);
        copy.baseName = tables::baseNameOf(copy.fileName);
        // The copy lies in the BKUP folder under the source's own file name.
        copy.path = layout.copyPath(copy.fileName);
        copies_.push_back(std::move(copy));
    }
}

CopyUsage CopySet::firstInUse() const {
    for (const DatabaseCopy& copy : copies_) {
        const db::Usage usage = db::databaseInUse(copy.path);
        if (usage.free()) continue;
        // The first copy that is not free ends the search, whether it is InUse or CannotTell, and
        // later copies are not looked at.
        return {usage.state, copy.baseName, QString::fromStdString(usage.message)};
    }
    return {};
}

tables::BkCopyList CopySet::copyList() const {
    tables::BkCopyList list;
    // Bounded by both sizes: list slots past the copies keep their defaults, and copies past the
    // list's size are left out.
    for (std::size_t i = 0; i < list.size() && i < copies_.size(); ++i)
        list[i] = {copies_[i].source, copies_[i].fileName, copies_[i].baseName};
    return list;
}

}  // namespace engine
