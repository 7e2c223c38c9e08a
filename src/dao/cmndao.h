#pragma once
// CMNDAO — the data access layer: the only place that talks to the database engine.
//
//  * Sessions: DaoOpenDatabase opens a database named by a connect text ("DATABASE=path")
//    and hands out its number (1, 2, ...); the same text, character for character, gives
//    the same number without a second open. Databases stay open until the program ends.
//  * The reporter: every database error met inside an operation goes to DaoFileErrors,
//    which either returns (the caller runs the failed step again) or ends the program
//    through DaoFatalStop. Locks held by another program are ridden out with three short
//    silent waits before the operator is asked. withReporter() is that retry loop, written
//    once and used by every operation.
//  * Recordsets: DaoRecOpen opens the table-type recordset a CursorDescriptor describes,
//    checks its column count and binds the caller's field objects; DaoClose, DaoDelete,
//    DaoMove and DaoUnlock work on it.
//
// The program is ended only through Shell::endNow(); the layer registers a release hook
// with the shell so that pending deletions become durable and lock files go even then.
// Single-threaded, on the user-interface thread.

#include "dao/connect.h"
#include "platform/db/dao_engine.h"
#include "platform/ui/shell.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dao {

// The open options of a cursor (a bit set, numbered as the product numbers them): bits
// 0-1 the locking mode, bit 2 deny writes by others.
enum OpenOption : short {
    kReadOnly = 0,     // mode 0: read-only
    kPessimistic = 1,  // mode 1: read-write, a row locked from Edit on
    kOptimistic = 2,   // mode 2: read-write, locked only while saving
    kNoLocking = 3,    // mode 3
    kDenyWrites = 4,   // deny writes by others
};

// Moves of a recordset, numbered as the product numbers them.
enum class MoveCode : short { First = 6, Last = 7, Next = 8, Previous = 9 };

// Where a move left the recordset, numbered as the product numbers it.
enum class MoveResult : short {
    OnARow = 0,
    OffTheRows = -2,  // before the first or after the last row, or no row to move from
};

// Describes one cursor of a table module to this layer.
struct CursorDescriptor {
    QString TableName;
    short Options = 0;  // OpenOption bits
    QString IndexName;
    short DbNumber = 0;  // from DaoOpenDatabase; 0 = never opened
    short RsSlot = 0;    // recordset slot; 0 = none
    short IndexSlot = 0;
    short RsType = 0;  // 1 = table-type recordset
    bool UseIndex = false;
    QString Source;  // the table name
    bool CheckFields = false;
};

using FieldList = std::vector<std::shared_ptr<db::Field>>;

// An error raised by this layer itself rather than by the engine (an empty database or
// recordset slot, a number out of range, a value of the wrong type). Numbered as the
// original's run-time errors.
class LayerError : public std::exception {
  public:
    LayerError(long number, QString description)
        : number_(number),
          description_(std::move(description)),
          what_(description_.toStdString()) {}
    long number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

    static LayerError objectNotSet();  // 91
    static LayerError outOfRange();    // 9
    static LayerError typeMismatch();  // 13
    static LayerError overflow();      // 6

  private:
    long number_;
    QString description_;
    std::string what_;
};

// The error the reporter is asked about.
struct CurrentError {
    long number = 0;
    QString description;
};

// The clock of the silent lock waits: now() in seconds (any origin, fractions allowed) and
// sleep(seconds). Tests pass a fake that only advances its own time.
struct Clock {
    std::function<double()> now;
    std::function<void(double)> sleep;
    static Clock real();
};

class CMNDAO {
  public:
    // `appPath` is the application folder setting (ends with the separator); bare file
    // names in connect texts are taken relative to it.
    CMNDAO(ui::Shell& shell, QString appPath, Clock clock = Clock::real());
    ~CMNDAO();
    CMNDAO(const CMNDAO&) = delete;
    CMNDAO& operator=(const CMNDAO&) = delete;

    // Returns the number of the database named by `connect`, opening it unless a slot
    // already holds that exact text. A failing open throws the engine's error unchanged
    // and leaves the slot free.
    short DaoOpenDatabase(const QString& connect);

    // Opens the descriptor's table-type recordset (label "open"), sets its index and moves
    // to the first row, checks the column count against `fields` (message and fatal stop
    // when CheckFields is set and they differ), and binds `fields` by position.
    std::shared_ptr<db::Recordset> DaoRecOpen(CursorDescriptor& d, FieldList& fields);
    // Closes the descriptor's recordset, frees its slot, then frees locks.
    void DaoClose(CursorDescriptor& d);
    // Deletes the current row, then frees locks. Returns 0.
    short DaoDelete(db::Recordset* rs);
    // Moves; OffTheRows when then before the first or after the last row, or when there
    // was no current row to move from (3021).
    MoveResult DaoMove(db::Recordset* rs, MoveCode code);
    // Cancels a pending edit or addition, then frees locks.
    void DaoUnlock(db::Recordset* rs);

    // The reporter. Returns when the failed step is to be run again; otherwise ends the
    // program (never returns).
    void DaoFileErrors(const QString& table, const QString& label, const CurrentError& error);
    // Shows the fatal-stop message, closes every database ignoring errors, ends the program.
    [[noreturn]] void DaoFatalStop();

    // Runs `step`; when it raises a database or layer error, hands it to the reporter and
    // runs it again, until it completes. `table` is read at the time of the error: a
    // QString, or a callable giving one (so the row-by-row paths build no name text
    // unless something fails).
    template <class Name, class Step>
    decltype(auto) withReporter(const Name& table, const QString& label, Step&& step) {
        for (;;) {
            try {
                return step();
            } catch (const db::DaoException& e) {
                DaoFileErrors(nameText(table), label,
                              {e.number(), QString::fromStdString(e.description())});
            } catch (const LayerError& e) {
                DaoFileErrors(nameText(table), label, {e.number(), e.description()});
            }
        }
    }

    // DBEngine.Idle with the free-locks action.
    void freeLocks();
    // The engine, created on first use.
    db::DBEngine& engine();

    // Silent lock waits done since the current operation began.
    short LockRetryCount = 0;

    // For inspection: slot-table sizes (slot 0 included) and a slot's database.
    int dbSlotCount() const { return static_cast<int>(dbSlots_.size()); }
    int rsSlotCount() const { return static_cast<int>(rsSlots_.size()); }
    std::shared_ptr<db::Database> database(short number) const;

  private:
    static const QString& nameText(const QString& name) { return name; }
    template <class F>
    static QString nameText(const F& name) {
        return name();
    }

    struct DbSlot {
        std::shared_ptr<db::Database> database;
        QString connect;
    };
    struct RsSlot {
        std::shared_ptr<db::Recordset> recordset;
        short dbNumber = 0;
    };

    db::Database& databaseAt(short number) const;
    RsSlot& rsSlotAt(short number);
    short takeRsSlot();
    void silentWait();

    ui::Shell& shell_;
    QString appPath_;
    Clock clock_;
    std::shared_ptr<db::DBEngine> engine_;
    db::Workspace* workspace_ = nullptr;
    std::vector<DbSlot> dbSlots_;
    std::vector<RsSlot> rsSlots_;
};

}  // namespace dao
