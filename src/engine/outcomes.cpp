/*
 * Judges an ArchiveReport as a whole from its per-year outcomes and its break-off text; a year
 * with nothing to pack counts neither as archived nor failed.
 */
#include "engine/outcomes.h"

namespace engine {

bool ArchiveReport::allArchived() const {
    if (years.empty() || !failure.isEmpty()) return false;
    for (const YearArchive& y : years)
        if (y.outcome != ArchiveOutcome::Archived) return false;
    return true;
}

bool ArchiveReport::anyFailed() const {
    if (!failure.isEmpty()) return true;
    for (const YearArchive& y : years)
        if (y.outcome == ArchiveOutcome::Failed || y.outcome == ArchiveOutcome::NotMoved)
            return true;
    return false;
}

}  // namespace engine
