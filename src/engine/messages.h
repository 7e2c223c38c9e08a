#pragma once
// The product's own texts that more than one step or front end shows, in one place.

#include "engine/outcomes.h"
#include "platform/db/database_files.h"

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
// The PDF step has ended: every year with PDFs was archived.
[[nodiscard]] QString pdfDoneMessage();
// The PDF step archived nothing (or not every year): one line per year with its cause.
[[nodiscard]] QString pdfNotArchivedMessage(const ArchiveReport& report);

// Why a year was not archived.
[[nodiscard]] QString noPdfFolderReason(const QString& pdfDir, int year);
[[nodiscard]] QString noMonthFoldersReason(const QString& from, const QString& to);
[[nodiscard]] QString noPdfFilesReason(const QString& from, const QString& to);
[[nodiscard]] QString listFailureReason(const QString& listFile, const QString& cause);
[[nodiscard]] QString archiverFailureReason(int code, const QString& detail = QString());
// The BKUP folder cannot be made.
[[nodiscard]] QString noBkupFolderReason(const QString& cause);
// A step broke off with an unexpected error before it ended.
[[nodiscard]] QString stepBrokeOffReason(const QString& cause);
[[nodiscard]] QString yearFolderReason(const QString& folder, const QString& cause);
[[nodiscard]] QString notMovedReason(const QString& fresh, const QString& cause);

// A database copy that could not be made, in the operator's words, with the system's.
[[nodiscard]] QString copyFailureText(const QString& fileName, const db::CopyResult& copied);
// The copy step failed: nothing is handed over.
[[nodiscard]] QString copyFailedMessage(const QString& failure);
// Whether a copy in the BKUP folder is in use cannot be told.
[[nodiscard]] QString cannotTellMessage(const QString& baseName, const QString& reason);

// `text` with the C library's English reasons for the common system errors (as strerror
// gives them in an untranslated locale) put in Japanese; other text is left as it is, and
// a reason without a Japanese wording stays English.
[[nodiscard]] QString systemReasonsInJapanese(QString text);
// The Japanese wording of one system error, or the C library's own text.
[[nodiscard]] QString systemReason(int err);

// "12.3/45.6 MB 27%"
[[nodiscard]] QString byteCounts(unsigned long long done, unsigned long long total);

// Another pass is working on this installation.
[[nodiscard]] QString anotherPassMessage();
// The second stage could not be started.
[[nodiscard]] QString secondStageFailedMessage(const QString& program, const QString& cause);
// The hand-off to the second stage.
[[nodiscard]] QString handOffMessage();

}  // namespace engine
