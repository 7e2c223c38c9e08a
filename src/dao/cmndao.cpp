/*
 * Wraps the database engine in numbered slots for databases and recordsets, where slot 0 is never
 * filled, so valid handles start at 1. The engine is made on first use and registers an end hook
 * that releases it when the program must end at once. Each public operation resets LockRetryCount,
 * then runs its steps through withReporter with a table name and an operation label such as
 * "Delete". DaoFileErrors handles a failure in one of three ways. Lock errors are waited out
 * silently up to three times before the operator is asked. Errors in a fixed list can only be
 * acknowledged. Any other error offers retry or cancel. Cancelling or acknowledging leads to
 * DaoFatalStop, which closes the open databases and ends the program.
 */
#include "dao/cmndao.h"

#include "common/skip_on_error.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace dao {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The exe name is prefixed with no separator, so each title differs only in its suffix.
QString fileErrorsTitle(ui::Shell& shell) {
    return shell.exeName() + QStringLiteral("DAO_FileErrors");
}
QString recOpenTitle(ui::Shell& shell) {
    return shell.exeName() + QStringLiteral("DAO_RecOpen");
}

// The messages of errors the operator can only acknowledge; empty for every other number.
QString acknowledgeText(long number) {
    // Each number listed here makes DaoFileErrors show the text and then stop at once; for
    // example, 3022 gives the "already registered" message. Any unlisted number returns empty and
    // falls through to the retry-or-cancel branch.
    switch (number) {
        case 3020:
            return QStringLiteral(
                "3020: 他ユーザによる削除データをリードしました。確認して下さい。");
        case 3022:
            return QStringLiteral("3022: すでに登録済みのデータです。確認して下さい。");
        case 3146:
            return QStringLiteral("3146: 他ユーザにより更新されています。確認して下さい。");
        case 3167:
            return QStringLiteral(
                "3167: 他ユーザによる削除データをリードしました。確認して下さい。");
        case 3197:
            return QStringLiteral("3197: 他ユーザにより更新されました。確認して下さい。");
        default:
            return {};
    }
}

// Open option and LockEdits for a locking mode (bits 0-1 of Options).
int openOption(short options) {
    int option = 0;
    // Worked values: options 0 gives read-only, 2 gives kOptSeeChanges, and 1 or 3 give kOptNone.
    // Bit 2 then adds kOptDenyWrite, so options 6 gives kOptSeeChanges plus kOptDenyWrite.
    switch (options & 3) {
        case 0:
            option = db::kOptReadOnly;
            break;
        case 2:
            option = db::kOptSeeChanges;
            break;
        default:
            option = db::kOptNone;
            break;
    }
    return (options & 4) ? option + db::kOptDenyWrite : option;
}

}  // namespace

// The errors thrown by the slot lookups and by deref when a handle is out of range or empty.
LayerError LayerError::objectNotSet() {
    return {91, QStringLiteral("Object variable or With block variable not set")};
}
LayerError LayerError::outOfRange() {
    return {9, QStringLiteral("Subscript out of range")};
}
LayerError LayerError::typeMismatch() {
    return {13, QStringLiteral("Type mismatch")};
}
LayerError LayerError::overflow() {
    return {6, QStringLiteral("Overflow")};
}

// The time is given in seconds as a double on the steady clock, and the sleep accepts fractional
// seconds; silentWait relies on both.
Clock Clock::real() {
    return {[] {
                using namespace std::chrono;
                return duration<double>(steady_clock::now().time_since_epoch()).count();
            },
            [](double seconds) {
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            }};
}

// Both slot tables start with a single placeholder entry at index 0.
CMNDAO::CMNDAO(ui::Shell& shell, QString appPath, Clock clock)
    : shell_(shell),
      appPath_(std::move(appPath)),
      clock_(std::move(clock)),
      dbSlots_(1),
      rsSlots_(1) {}

CMNDAO::~CMNDAO() = default;

// The hook holds only a weak pointer, so it does not keep the engine alive; once the engine is
// gone, the hook does nothing.
db::DBEngine& CMNDAO::engine() {
    if (!engine_) {
        engine_ = std::make_shared<db::DBEngine>();
        // Ending the program at once must still make pending deletions durable and remove
        // the lock files.
        shell_.onEnd([weak = std::weak_ptr<db::DBEngine>(engine_)] {
            if (auto e = weak.lock()) e->releaseAll();
        });
    }
    return *engine_;
}

void CMNDAO::freeLocks() {
    engine().idle(db::kIdleFreeLocks);
}

// Unlike databaseAt, a bad or empty number gives null here instead of throwing.
std::shared_ptr<db::Database> CMNDAO::database(short number) const {
    if (number <= 0 || number >= dbSlotCount()) return nullptr;
    return dbSlots_[static_cast<size_t>(number)].database;
}

// The first open takes workspace 0 and resets both slot tables. A later open with a connect string
// that is already open returns that slot without opening again. Otherwise the lowest free slot is
// used, and the table grows by one when none is free. Example: with slot 1 open on "A" and slot 2
// free, "A" returns 1 and "B" takes 2.
short CMNDAO::DaoOpenDatabase(const QString& connect) {
    if (!workspace_) {
        workspace_ = &engine().workspace(0);
        dbSlots_.assign(1, {});
        rsSlots_.assign(1, {});
    }
    for (size_t i = 1; i < dbSlots_.size(); ++i)
        if (dbSlots_[i].database && dbSlots_[i].connect == connect) return static_cast<short>(i);
    size_t slot = 1;
    while (slot < dbSlots_.size() && dbSlots_[slot].database) ++slot;
    if (slot == dbSlots_.size()) dbSlots_.emplace_back();

    const ConnectParts parts = ParseConnect(connect);
    QString path = parts.database;
    // appPath_ is prefixed as it stands, so it must already end with a separator.
    if (isBareName(path)) path = appPath_ + path;
    const std::string file = path.toStdString();
    // The open throws to the caller unchanged; the slot stays free then.
    std::shared_ptr<db::Database> opened =
        parts.dsn.isEmpty() ? workspace_->openDatabase(file)
                            : workspace_->openDatabase(file, false, false, parts.dsn.toStdString());
    dbSlots_[slot] = {std::move(opened), connect};
    return static_cast<short>(slot);
}

// Number 0 passes the range check, but its slot never holds a database, so it throws objectNotSet.
db::Database& CMNDAO::databaseAt(short number) const {
    if (number < 0 || number >= dbSlotCount()) throw LayerError::outOfRange();
    const auto& database = dbSlots_[static_cast<size_t>(number)].database;
    if (!database) throw LayerError::objectNotSet();
    return *database;
}

CMNDAO::RsSlot& CMNDAO::rsSlotAt(short number) {
    if (number < 0 || number >= rsSlotCount()) throw LayerError::outOfRange();
    return rsSlots_[static_cast<size_t>(number)];
}

// A slot counts as taken only once a recordset is stored in it, so two calls with no open between
// them return the same number.
short CMNDAO::takeRsSlot() {
    size_t slot = 1;
    while (slot < rsSlots_.size() && rsSlots_[slot].recordset) ++slot;
    if (slot == rsSlots_.size()) rsSlots_.emplace_back();
    return static_cast<short>(slot);
}

std::shared_ptr<db::Recordset> CMNDAO::DaoRecOpen(CursorDescriptor& d, FieldList& fields) {
    LockRetryCount = 0;
    // Every descriptor of this program is table-type: the source is the table name.
    const QString source = d.Source;
    const QString label = QStringLiteral("open");
    // A descriptor that already has a slot reuses it, and the new recordset replaces the one
    // stored there.
    if (d.RsSlot <= 0) {
        d.RsSlot = takeRsSlot();
        rsSlots_[static_cast<size_t>(d.RsSlot)].dbNumber = d.DbNumber;
    }
    const int option = openOption(d.Options);
    std::shared_ptr<db::Recordset> rs = withReporter(source, label, [&] {
        RsSlot& slot = rsSlotAt(d.RsSlot);
        slot.recordset =
            databaseAt(d.DbNumber).openRecordset(source.toStdString(), d.RsType, option);
        return slot.recordset;
    });
    // Mode 1 sets LockEdits on and mode 2 sets it off; modes 0 and 3 leave the recordset's
    // default.
    const int mode = d.Options & 3;
    if (mode == 1 || mode == 2) withReporter(source, label, [&] { rs->setLockEdits(mode == 1); });

    // From here on the open counts as done: a failing step is skipped and the caller sees
    // the outcome through EOF and the field objects.
    if (d.UseIndex) {
        common::skipOnError([&] { rs->setIndex(d.IndexName.toStdString()); });
        common::skipOnError([&] {
            if (!rs->eof()) rs->moveFirst();
        });
    }
    // If the field count cannot be read, lastField stays -1. A checked open then stops unless the
    // field list is empty. Example: 5 table fields with a list of 5 gives 4 == 4, which passes.
    int lastField = -1;
    common::skipOnError([&] { lastField = rs->fieldCount() - 1; });
    if (d.CheckFields && lastField != static_cast<int>(fields.size()) - 1) {
        shell_.msgBox(QStringLiteral("ﾃｰﾌﾞﾙ名：") + source + kCrLf + kCrLf +
                          QStringLiteral("ｴﾗｰ内容：ﾃｰﾌﾞﾙ制御ﾓｼﾞｭｰﾙのﾌｨｰﾙﾄﾞ数がDBと異なります。"),
                      ui::kOkOnly + ui::kExclamation, recOpenTitle(shell_));
        DaoFatalStop();
    }
    // Copies only as many field objects as both the table and the list hold.
    for (int i = 0; i <= lastField && i < static_cast<int>(fields.size()); ++i)
        common::skipOnError([&] { fields[static_cast<size_t>(i)] = rs->field(i); });
    return rs;
}

// Locks are freed even when the descriptor holds no slot.
void CMNDAO::DaoClose(CursorDescriptor& d) {
    LockRetryCount = 0;
    QString name;
    const QString label = QStringLiteral("Close");
    if (d.RsSlot > 0) {
        withReporter(name, label, [&] {
            RsSlot& slot = rsSlotAt(d.RsSlot);
            // The name only serves error reports; a recordset that cannot tell it has none.
            try {
                if (slot.recordset) name = QString::fromStdString(slot.recordset->name());
            } catch (const std::exception&) {
                name.clear();
            }
            if (!slot.recordset) throw LayerError::objectNotSet();
            slot.recordset->close();
            slot.recordset.reset();
            slot.dbNumber = 0;
        });
        d.RsSlot = 0;
    }
    withReporter(name, label, [&] { freeLocks(); });
}

namespace {
// The recordset's name for an error report, built only when one is made.
auto nameOf(db::Recordset* rs) {
    // The lambda defers reading the name until a report needs it; a null recordset gives an empty
    // name.
    return [rs] { return rs ? QString::fromStdString(rs->name()) : QString(); };
}
db::Recordset& deref(db::Recordset* rs) {
    if (!rs) throw LayerError::objectNotSet();
    return *rs;
}
}  // namespace

// The result is 0 in every case that returns.
short CMNDAO::DaoDelete(db::Recordset* rs) {
    LockRetryCount = 0;
    const auto name = nameOf(rs);
    const QString label = QStringLiteral("Delete");
    withReporter(name, label, [&] { deref(rs).deleteRow(); });
    withReporter(name, label, [&] { freeLocks(); });
    return 0;
}

MoveResult CMNDAO::DaoMove(db::Recordset* rs, MoveCode code) {
    LockRetryCount = 0;
    const auto name = nameOf(rs);
    // Example: moveNext from the last row leaves eof set, which gives OffTheRows. Any other engine
    // error is rethrown to withReporter.
    return withReporter(name, QStringLiteral("Move"), [&]() -> MoveResult {
        db::Recordset& r = deref(rs);
        try {
            switch (code) {
                case MoveCode::First:
                    r.moveFirst();
                    break;
                case MoveCode::Last:
                    r.moveLast();
                    break;
                case MoveCode::Next:
                    r.moveNext();
                    break;
                case MoveCode::Previous:
                    r.movePrevious();
                    break;
            }
        } catch (const db::DaoException& e) {
            // No current row to move from: the walk is over, not an error to report.
            if (e.number() == db::kErrNoCurrentRecord) return MoveResult::OffTheRows;
            throw;
        }
        return (r.bof() || r.eof()) ? MoveResult::OffTheRows : MoveResult::OnARow;
    });
}

void CMNDAO::DaoUnlock(db::Recordset* rs) {
    LockRetryCount = 0;
    const auto name = nameOf(rs);
    const QString label = QStringLiteral("Unlock");
    withReporter(name, label, [&] {
        db::Recordset& r = deref(rs);
        // A pending edit or add is cancelled before the locks are freed.
        if (r.editMode() != db::kEditNone) r.cancelUpdate(db::kUpdateRegular);
    });
    withReporter(name, label, [&] { freeLocks(); });
}

void CMNDAO::silentWait() {
    // Measured from the start rounded to the whole second, so the first wait (counter 0)
    // lasts up to half a second. The clock is monotonic, so midnight changes nothing.
    const double start = std::round(clock_.now());
    // The loop repeats because a sleep may end early. Example: with the counter at 2 and the clock
    // at 20.3, the start is 20, so the wait ends at 22, after 1.7 seconds.
    for (;;) {
        const double elapsed = clock_.now() - start;
        if (elapsed >= LockRetryCount) return;
        clock_.sleep(LockRetryCount - elapsed);
    }
}

void CMNDAO::DaoFileErrors(const QString& table, const QString& label, const CurrentError& error) {
    const ui::Pointer remembered = shell_.pointer();
    shell_.setPointer(ui::Pointer::Default);
    const QString title = fileErrorsTitle(shell_);
    const long number = error.number;

    // The counter is reset at the start of each public operation. So within one operation, the
    // first three lock errors wait silently for 0, 1 and 2 seconds, and the fourth asks the
    // operator. Retry starts the cycle again from 0; anything else stops the program. The locks
    // are freed in both cases.
    if (number == db::kErrCouldNotSaveLocked || number == db::kErrLockedByUser) {
        if (LockRetryCount < 3) {
            silentWait();
            ++LockRetryCount;
        } else {
            const int answer = shell_.msgBox(QStringLiteral("ＤＢが長時間ロックされています。"),
                                             ui::kRetryCancel + ui::kExclamation, title);
            if (answer != ui::kAnswerRetry) DaoFatalStop();
            LockRetryCount = 0;
        }
        freeLocks();
    } else if (const QString text = acknowledgeText(number); !text.isEmpty()) {
        shell_.msgBox(text, ui::kOkOnly + ui::kExclamation, title);
        DaoFatalStop();
    } else {
        QString message = QStringLiteral("ﾃｰﾌﾞﾙ名：") + table + kCrLf +
                          QStringLiteral("I/O命令：") + label + kCrLf;
        const std::vector<db::Error>& list = engine().errors();
        // The engine's full error list is shown only when its latest entry is this same error.
        if (!list.empty() && list.back().number == number) {
            for (const db::Error& e : list)
                message += QStringLiteral("DAO ｴﾗｰ：") + QString::number(e.number) +
                           QStringLiteral(" : ") + QString::fromStdString(e.description) + kCrLf;
        } else {
            // Not the engine's latest error: its list is stale, show only this one.
            message += QStringLiteral("ｴﾗｰ内容：") + QString::number(number) +
                       QStringLiteral(" : ") + error.description;
        }
        if (shell_.msgBox(message, ui::kRetryCancel + ui::kExclamation, title) != ui::kAnswerRetry)
            DaoFatalStop();
    }
    // The pointer is restored only when no fatal stop was taken.
    shell_.setPointer(remembered);
}

// Only database slots are closed; the recordset slots are left as they are.
void CMNDAO::DaoFatalStop() {
    shell_.msgBox(QStringLiteral("プログラムは異常終了します。"), ui::kOkOnly + ui::kExclamation,
                  recOpenTitle(shell_));
    for (size_t i = 1; i < dbSlots_.size(); ++i) {
        DbSlot& slot = dbSlots_[i];
        if (!slot.database) continue;
        try {
            slot.database->close();
        } catch (const std::exception&) {
            // one database that cannot be closed must not keep the others open
        }
        slot.database.reset();
        slot.connect.clear();
    }
    shell_.endNow(ui::kExitFatal);
    std::abort();  // endNow does not return; never run
}

}  // namespace dao
