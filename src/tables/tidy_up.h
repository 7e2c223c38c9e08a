#pragma once
// Bk_TidyUp — the period tidy-up of the year copy: cuts the database copies in the BKUP
// folder down to the rows of the period.
//
// Each of the eight tables is opened through its module on its copy ("DATABASE=" + the
// BKUP folder + the copy's file name), walked once in index order from a start key below
// every dated row, and every row whose date text lies outside From..To (compared as text)
// is deleted in place. Rows whose date is empty or NULL sort below the start key and are
// never reached. A table whose rows, read once in SQL, hold none the walk could delete
// (see db::forecastWalk) is not walked: the year copy leaves those rows out already, so
// the walk would only read every kept row to delete nothing. The progress line shows each step and
// the screen is yielded to after each text. Errors that reach this level skip the statement
// concerned; database errors are handled below by the reporter (retry or end).
//
// The copies' databases stay open in the data access layer afterwards; only the
// recordsets are closed.

#include "dao/cmndao.h"
#include "platform/db/database_files.h"
#include "tables/bk_copy_list.h"
#include "tables/table_module.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tables {

// The eight modules of one run, owned together for the whole run.
struct TableModules {
    TableModules(dao::CMNDAO& dao, ui::Shell& shell);
    領収書M ryo;
    発行領収書M hatu;
    RyoUpLOGM ryoLog;
    HatuRyoUpLOGM hatuLog;
    領収書分類M ryoClass;
    発行領収書分類M hatuClass;
    RyoUpBLOGM ryoBlog;
    HatuRyoUpBLOGM hatuBlog;

    // The module of the table named `table` (as the schema names it).
    TableModule& module(std::string_view table);
};

// How the tidy-up walks one table: on which copy, on which index, from which start key,
// and which column its keep test reads. walkSteps() has one step per table of the schema,
// in the schema's order, the two of a pair (received, issued) opened together before both
// are walked. The copy, the date column and the start key's columns (the walk index's keys:
// the first from a text below every dated row, the others empty) come from the schema.
struct WalkStep {
    std::string table;  // as the schema names it
    int copyEntry;      // 1 main, 2 log, 3 classification database
    QString progress;
    QString index;
    std::vector<std::pair<int, Member>> startKey;  // column number → value
    int dateColumn;
};
const std::vector<WalkStep>& walkSteps();

// The row filter describing the walk of `step` for the period from..to; none when the
// step's walk cannot be described so (its start key does not begin on its index's first
// column with a text).
[[nodiscard]] std::optional<db::RowFilter> rowFilter(const WalkStep& step, const QString& from,
                                                     const QString& to);

// What the year copy may leave out of the tables of one database so that the walks above
// find (nearly) nothing left to delete: one filter per walked table, describing its walk.
[[nodiscard]] std::vector<db::RowFilter> rowFilters(schema::Database database, const QString& from,
                                                    const QString& to);

// What the walk of one table did.
struct TableTidied {
    QString table;
    long long walked = 0;   // rows visited
    long long deleted = 0;  // rows deleted (outside the period)
    bool proven = false;    // shown to hold no row to delete, so not walked
};

class TidyUp {
  public:
    // `bkupFolder` is the BKUP folder, ending with the separator; `copies` is the copy
    // list the year copy filled.
    TidyUp(dao::CMNDAO& dao, ui::Shell& shell, QString bkupFolder, const BkCopyList& copies);

    // Keeps in every table of the copies only the rows dated from..to (eight-digit texts).
    void Bk_TidyUp(const QString& from, const QString& to);

    // The tables' row counts (by table name), when known: the progress line then shows the
    // rows walked of the table's rows.
    void setRowCounts(std::map<QString, long long> counts) { rowCounts_ = std::move(counts); }

    TableModules& modules() { return modules_; }
    // Per table, in walk order, what the last Bk_TidyUp did.
    const std::vector<TableTidied>& tidied() const { return tidied_; }
    // The copy connect text of database entry 1..3.
    QString copyConnect(int entry) const;

  private:
    void openTable(TableModule& m, const QString& indexName);
    void walk(const WalkStep& step, const QString& from, const QString& to);
    void showProgress(const WalkStep& step, const TableTidied& counts);
    // What the walk of `step` would find in its copy, from one read of the rows.
    db::WalkForecast forecast(const WalkStep& step, const QString& from, const QString& to) const;
    // Records a table that holds nothing for its walk to delete.
    void settle(const WalkStep& step, const db::WalkForecast& forecast);

    ui::Shell& shell_;
    QString bkupFolder_;
    const BkCopyList& copies_;
    TableModules modules_;
    std::vector<TableTidied> tidied_;
    std::map<QString, long long> rowCounts_;
};

}  // namespace tables
