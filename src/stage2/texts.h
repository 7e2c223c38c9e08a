#pragma once
// The second stage's own texts: the window's captions, the progress line, the question
// about another year's copies, and the reasons a run stops. Texts the first stage shows
// for the same cause (a copy in use, another pass running, the archiver's failure code)
// are taken from the engine, so the operator reads one wording for one cause.

#include <QString>

namespace stage2 {

// The program's name: the title of its message boxes.
[[nodiscard]] QString programTitle();
[[nodiscard]] QString windowCaption();
[[nodiscard]] QString bannerText(int year);

// The progress line.
[[nodiscard]] QString waitingProgress(const QString& fileName, int waitedSeconds, int boundSeconds);
[[nodiscard]] QString checkProgress(int n, int total, const QString& fileName);
[[nodiscard]] QString compactProgress(int n, int total, const QString& fileName);
[[nodiscard]] QString archiveProgress(const QString& archiveName);
[[nodiscard]] QString endProgress(bool done);

// Asked when the main copy holds no dated row of `year`: `first`..`last` is the range of
// 日付 it holds (both empty when it holds no dated row at all).
[[nodiscard]] QString staleQuestion(const QString& fileName, int year, const QString& first,
                                    const QString& last);

// The box at the end of a run.
[[nodiscard]] QString doneMessage();
[[nodiscard]] QString stoppedMessage(const QString& reason);

// Why a run stopped.
[[nodiscard]] QString inUseReason(const QString& baseName, const QString& detail);
[[nodiscard]] QString cannotTellReason(const QString& detail);
[[nodiscard]] QString staleRefusedReason(int year);
[[nodiscard]] QString sourceInBkupReason(const QString& source);
[[nodiscard]] QString copyFaultReason(const QString& fileName, const QString& detail);
[[nodiscard]] QString compactFailedReason(const QString& fileName, const QString& detail);
[[nodiscard]] QString archiveFailedReason(int code, const QString& detail);
// Stopped at a safe point by a stop signal ("SIGTERM"): every generation as it was.
[[nodiscard]] QString stopSignalReason(const QString& signalName);

}  // namespace stage2
