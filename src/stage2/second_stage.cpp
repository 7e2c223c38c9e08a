#include "stage2/second_stage.h"

#include <QDateTime>

#include <algorithm>

#include "engine/backup_layout.h"
#include "engine/messages.h"
#include "engine/pass_summary.h"
#include "platform/process/stop_signals.h"
#include "stage2/copies.h"
#include "stage2/db_archive.h"
#include "stage2/off_thread.h"
#include "stage2/texts.h"
#include "stage2/work_line.h"
#include "tables/bk_copy_list.h"

namespace stage2 {
namespace {

// The newest entry the first stage wrote to the log when it handed `year` over, without its
// time stamps and heading; empty when there is none (or the log cannot be read).
QStringList firstStageSummary(const engine::BackupLayout& layout, int year) {
    const QString ofYear = QStringLiteral(" 保存年 %1").arg(year);
    constexpr int kStamp = 20;  // "yyyy-MM-dd HH:mm:ss "
    const auto handedOver = [&](const QStringList& entry) {
        return !entry.isEmpty() && entry.front().endsWith(ofYear) &&
               std::any_of(entry.begin(), entry.end(), [](const QString& l) {
                   return l.startsWith(QStringLiteral("Tarnwick2: "));
               });
    };
    QStringList newest, entry;
    bool inFirstStage = false;
    for (const QString& line : QString::fromUtf8(engine::readLog(layout)).split(u'\n')) {
        const QString text = line.mid(kStamp);
        if (text.startsWith(QStringLiteral("―― "))) {
            if (inFirstStage && handedOver(entry)) newest = entry;
            inFirstStage = text.startsWith(QStringLiteral("―― Tarnwick "));
            entry.clear();
            continue;
        }
        if (inFirstStage && !line.isEmpty()) entry << text;
    }
    if (inFirstStage && handedOver(entry)) newest = entry;
    return newest;
}

// The column every table of the product dates its rows by.
const char* const kDateColumn = "日付";

class Run {
  public:
    Run(const Request& request, const Context& context)
        : request_(request),
          c_(context),
          layout_(context.settings.HenDir, QString()),
          copies_(context.settings, layout_),
          archiver_(context.archiver ? context.archiver : archiverOn(context.fs)) {
        report_.year = request.year;
    }

    Report go() {
        c_.shell.setPointer(ui::Pointer::Busy);
        if (settingsRead() && sourcesOutsideBkup() && copiesReleased() && copiesSound() &&
            yearConfirmed() && copiesCompacted())
            archive();
        finish();
        return std::move(report_);
    }

  private:
    bool stop(Outcome outcome, QString reason) {
        report_.outcome = outcome;
        report_.reason = std::move(reason);
        return false;
    }

    int stopSignal() const { return c_.stopSignal ? c_.stopSignal() : 0; }

    // At a safe point: false (the run stopped) once a stop signal was received.
    bool goOn() {
        const int signal = stopSignal();
        if (signal == 0) return true;
        report_.stopSignal = signal;
        return stop(Outcome::Stopped, stopSignalReason(QLatin1String(process::signalName(signal))));
    }

    // Settings that could not be read as stored would point at default folders.
    bool settingsRead() {
        if (!c_.settings.fault.isEmpty()) return stop(Outcome::BadSettings, c_.settings.fault);
        return true;
    }

    bool sourcesOutsideBkup() {
        if (const auto source = sourceInBkup(copies_, layout_))
            return stop(Outcome::SourceInBkup, sourceInBkupReason(*source));
        return true;
    }

    bool copiesReleased() {
        Release r = waitForRelease(copies_, layout_, c_.shell,
                                   {request_.wait, request_.poll, [this] { return stopSignal(); }});
        // Held also when a stop signal ends the run here: its log entry is written under it.
        if (r.state == Release::State::Free) passLock_ = std::move(r.passLock);
        if (!goOn()) return false;
        switch (r.state) {
            case Release::State::Free:
                return true;
            case Release::State::InUse:
                return stop(Outcome::InUse, inUseReason(r.baseName, r.detail));
            case Release::State::CannotTell:
                return stop(Outcome::CopyFaulty, cannotTellReason(r.detail));
            case Release::State::NoPassLock:
                return stop(Outcome::NoPassLock, r.detail);
            case Release::State::AnotherPass:
                break;
        }
        return stop(Outcome::AnotherPass, engine::anotherPassMessage());
    }

    // The counts of a check or compaction after the progress line's text, a few times a
    // second while it runs (`last`: where it ended, shown at once).
    void showWork(const QString& line, WorkLine& work, bool last = false) {
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - workShown_ < std::chrono::milliseconds(250)) return;
        workShown_ = now;
        const QString counts = work.counts(now);
        if (!counts.isEmpty()) c_.shell.setProgress(line + QStringLiteral("　") + counts);
    }

    // Every copy is checked before any is changed, and every fault is named.
    bool copiesSound() {
        QStringList faults;
        int n = 0;
        for (const engine::DatabaseCopy& copy : copies_) {
            if (!goOn()) return false;
            const QString line =
                checkProgress(++n, static_cast<int>(copies_.size()), copy.fileName);
            c_.shell.setProgress(line);
            const std::string& path = copy.path;
            WorkLine work;
            const db::CheckReport checked = offThread(
                c_.shell,
                [&, report = work.callback()] { return db::check(path, kDateColumn, report); },
                [&] { showWork(line, work); });
            showWork(line, work, true);
            DatabaseReport d{copy.fileName, QString::fromStdString(copy.path)};
            if (checked.ok()) {
                d.checked = true;
                d.bytesBefore = c_.fs.info(path).size;
                d.tables = checked.tables;
            } else {
                faults << copyFaultReason(copy.fileName, QString::fromStdString(checked.message));
            }
            report_.databases.push_back(std::move(d));
        }
        if (faults.isEmpty()) return true;
        return stop(Outcome::CopyFaulty, faults.join(QStringLiteral("\r\n")));
    }

    // A main copy without a row of the year was most likely left by a pass of another
    // year: packing it as this year's archive would push a sound generation out.
    bool yearConfirmed() {
        const DateRange range = datedRange(report_.databases.front().tables);
        if (holdsYear(range, request_.year)) return true;
        const int answer = c_.shell.msgBox(
            staleQuestion(copies_.front().fileName, request_.year, range.first, range.last),
            ui::kYesNo | ui::kExclamation | ui::kDefaultButton2, programTitle());
        if (answer == ui::kAnswerYes) return true;
        return stop(Outcome::StaleRefused, staleRefusedReason(request_.year));
    }

    bool copiesCompacted() {
        int n = 0;
        for (DatabaseReport& d : report_.databases) {
            if (!goOn()) return false;
            const QString line =
                compactProgress(++n, static_cast<int>(report_.databases.size()), d.fileName);
            c_.shell.setProgress(line);
            const std::string path = d.path.toStdString();
            fsys::FileSystem* fs = &c_.fs;
            WorkLine work;
            const db::CompactResult r = offThread(
                c_.shell, [&, report = work.callback()] { return db::compact(path, fs, report); },
                [&] { showWork(line, work); });
            showWork(line, work, true);
            // Another program may have taken the copy since the wait: that is a refusal
            // like the wait's, not a failure of the copy.
            if (r.outcome == db::FileOutcome::InUse)
                return stop(Outcome::InUse, inUseReason(tables::baseNameOf(d.fileName),
                                                        QString::fromStdString(r.message)));
            if (!r.ok())
                return stop(Outcome::CompactFailed,
                            compactFailedReason(d.fileName, QString::fromStdString(r.message)));
            // A copy with next to no free pages is left as it is: it was checked already.
            d.compacted = r.compacted;
            d.bytesBefore = r.bytesBefore;
            d.bytesAfter = r.bytesAfter;
        }
        return true;
    }

    void archive() {
        if (!goOn()) return;
        ArchiveStep step = archiveCopies(layout_, request_.year, copies_, c_.shell, archiver_,
                                         c_.fs, [this] { return stopSignal() != 0; });
        report_.moved = step.moved;
        report_.archive = step.archive;
        report_.archiveBytes = step.bytes;
        if (step.outcome == Outcome::Stopped)
            (void)goOn();
        else if (step.outcome != Outcome::Done)
            stop(step.outcome, step.reason);
    }

    void finish() {
        // Written while the pass lock is still held: no other pass writes the log meanwhile.
        const QStringList lines = summaryLines(report_);
        const QStringList first = firstStageSummary(layout_, request_.year);
        engine::appendToLog(layout_, c_.fs, QDateTime::currentDateTime(),
                            engine::logEntry(programTitle(), exitCodeFor(report_), lines));
        passLock_.reset();
        c_.shell.setProgress(endProgress(report_.ok()));
        // Both programs' summaries: the first stage's window is gone by now.
        c_.shell.setMessage(
            (first.isEmpty() ? QString() : first.join(QStringLiteral("\r\n")) + "\r\n\r\n") +
            lines.join(QStringLiteral("\r\n")));
        c_.shell.setPointer(ui::Pointer::Default);
        if (report_.ok()) {
            c_.shell.msgBox(doneMessage(), ui::kOkOnly, programTitle());
            return;
        }
        const bool refused = exitCodeFor(report_) == ui::kExitRefused;
        c_.shell.msgBox(stoppedMessage(report_.reason),
                        ui::kOkOnly | (refused ? ui::kExclamation : ui::kCritical), programTitle());
    }

    const Request& request_;
    const Context& c_;
    engine::BackupLayout layout_;
    engine::CopySet copies_;
    engine::Archiver archiver_;
    std::unique_ptr<fsys::FileLock> passLock_;
    Report report_;
    std::chrono::steady_clock::time_point workShown_{};
};

}  // namespace

Report runSecondStage(const Request& request, const Context& context) {
    return Run(request, context).go();
}

}  // namespace stage2
