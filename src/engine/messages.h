#pragma once
// The product's own texts that more than one step or front end shows, in one place.

#include <QString>

namespace engine {

// The From date and the year field name different years.
[[nodiscard]] QString yearMismatchMessage();
// The operator typed a text that is no date into a date field; the field kept its date.
[[nodiscard]] QString notADateMessage(const QString& typed);
// The period's From date lies after its To date.
[[nodiscard]] QString reversedPeriodMessage(const QString& from, const QString& to);
// A copy in the BKUP folder is held open by another program.
[[nodiscard]] QString inUseMessage(const QString& baseName);
// The PDF step has ended.
[[nodiscard]] QString pdfDoneMessage();
// The hand-off to the second stage.
[[nodiscard]] QString handOffMessage();

}  // namespace engine
