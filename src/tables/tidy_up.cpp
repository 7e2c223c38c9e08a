#include "tables/tidy_up.h"

#include "common/skip_on_error.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace tables {

using common::skipOnError;

TableModules::TableModules(dao::CMNDAO& dao, ui::Shell& shell)
    : ryo(dao, shell),
      hatu(dao, shell),
      ryoLog(dao, shell),
      hatuLog(dao, shell),
      ryoClass(dao, shell),
      hatuClass(dao, shell),
      ryoBlog(dao, shell),
      hatuBlog(dao, shell) {}

TableModule& TableModules::module(std::string_view table) {
    for (TableModule* m : std::initializer_list<TableModule*>{
             &ryo, &hatu, &ryoLog, &hatuLog, &ryoClass, &hatuClass, &ryoBlog, &hatuBlog})
        if (m->table().name == table) return *m;
    throw std::out_of_range("no table module for " + std::string(table));
}

namespace {

// What the schema does not say about a table's walk: its index, the first part of its start
// key (below every dated row), and what the progress line calls the table.
struct WalkOf {
    std::string_view table, index, above, label;
};
// The receipts and classifications are walked on 主キー from "00000000", the change logs on
// KEY1 (their date) from "0", the classification logs on 主キー (their change time) from "0",
// each kept by its date column, so the year copy holds only the period everywhere.
constexpr WalkOf kWalks[] = {
    {"領収書", "主キー", "00000000", "領収書"},
    {"発行領収書", "主キー", "00000000", "発行領収書"},
    {"RyoUpLOG", "KEY1", "0", "領収書ＬＯＧ"},
    {"HatuRyoUpLOG", "KEY1", "0", "発行領収書ＬＯＧ"},
    {"領収書分類", "主キー", "00000000", "領収書分類"},
    {"発行領収書分類", "主キー", "00000000", "発行領収書分類"},
    {"RyoUpBLOG", "主キー", "0", "領収書分類ＬＯＧ"},
    {"HatuRyoUpBLOG", "主キー", "0", "発行領収書分類ＬＯＧ"},
};

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

WalkStep stepOf(const schema::Table& t) {
    const auto walk = std::find_if(std::begin(kWalks), std::end(kWalks),
                                   [&](const WalkOf& w) { return w.table == t.name; });
    if (walk == std::end(kWalks)) throw std::logic_error("no walk for table " + t.name);
    const schema::Index* index = schema::findIndex(t, std::string(walk->index));
    if (!index || index->keys.empty())
        throw std::logic_error("no index " + std::string(walk->index) + " in " + t.name);
    WalkStep step{t.name,
                  static_cast<int>(t.database),
                  qs(walk->label) + QStringLiteral("テーブルの整理中"),
                  qs(walk->index),
                  {},
                  t.dateColumn};
    for (const int column : index->keys)
        step.startKey.emplace_back(
            column, step.startKey.empty()
                        ? Member(qs(walk->above))
                        : emptyMember(t.columns[static_cast<size_t>(column - 1)].type));
    return step;
}

}  // namespace

const std::vector<WalkStep>& walkSteps() {
    // The schema's tables, in its order (pairs of received and issued).
    static const std::vector<WalkStep> steps = [] {
        std::vector<WalkStep> all;
        for (const schema::Table& t : schema::tables()) all.push_back(stepOf(t));
        return all;
    }();
    return steps;
}

std::optional<db::RowFilter> rowFilter(const WalkStep& step, const QString& from,
                                       const QString& to) {
    const schema::Table& t = schema::table(step.table);
    const schema::Index* index = schema::findIndex(t, step.index.toStdString());
    if (!index || index->keys.empty() || step.startKey.empty()) return std::nullopt;
    const auto* above = std::get_if<QString>(&step.startKey.front().second);
    if (!above || step.startKey.front().first != index->keys.front()) return std::nullopt;
    return db::RowFilter{t.name,
                         step.index.toStdString(),
                         t.columns[static_cast<size_t>(index->keys.front() - 1)].name,
                         above->toStdString(),
                         t.columns[static_cast<size_t>(step.dateColumn - 1)].name,
                         from.toStdString(),
                         to.toStdString(),
                         step.dateColumn};
}

std::vector<db::RowFilter> rowFilters(schema::Database database, const QString& from,
                                      const QString& to) {
    std::vector<db::RowFilter> filters;
    for (const WalkStep& step : walkSteps())
        if (schema::table(step.table).database == database)
            if (auto f = rowFilter(step, from, to)) filters.push_back(std::move(*f));
    return filters;
}

TidyUp::TidyUp(dao::CMNDAO& dao, ui::Shell& shell, QString bkupFolder, const BkCopyList& copies)
    : shell_(shell), bkupFolder_(std::move(bkupFolder)), copies_(copies), modules_(dao, shell) {}

QString TidyUp::copyConnect(int entry) const {
    return QStringLiteral("DATABASE=") + bkupFolder_ +
           copies_.at(static_cast<size_t>(entry - 1)).DbFileName;
}

void TidyUp::openTable(TableModule& m, const QString& indexName) {
    skipOnError([&] { m.TblOpen(dao::kPessimistic, indexName); });
    skipOnError([&] { m.RecFirst(); });
}

void TidyUp::showProgress(const WalkStep& step, const TableTidied& counts) {
    QString line = step.progress + QStringLiteral("　%1 件").arg(counts.walked);
    const auto total = rowCounts_.find(QString::fromStdString(step.table));
    if (total != rowCounts_.end() && total->second > 0) {
        const long long percent = std::min<long long>(100, counts.walked * 100 / total->second);
        line =
            step.progress +
            QStringLiteral("　%1 / %2 件 (%3%)").arg(counts.walked).arg(total->second).arg(percent);
    }
    shell_.setProgress(line + QStringLiteral(" (削除 %1 件)").arg(counts.deleted));
    shell_.yield();
}

db::WalkForecast TidyUp::forecast(const WalkStep& step, const QString& from,
                                  const QString& to) const {
    const std::optional<db::RowFilter> f = rowFilter(step, from, to);
    if (!f) return {};
    return db::forecastWalk(
        (bkupFolder_ + copies_.at(static_cast<size_t>(step.copyEntry - 1)).DbFileName)
            .toStdString(),
        *f);
}

void TidyUp::settle(const WalkStep& step, const db::WalkForecast& forecast) {
    TableTidied& counts = tidied_.emplace_back(TableTidied{QString::fromStdString(step.table)});
    counts.walked = static_cast<long long>(forecast.reached);
    counts.proven = true;
    shell_.setProgress(step.progress);
    showProgress(step, counts);
}

void TidyUp::walk(const WalkStep& step, const QString& from, const QString& to) {
    TableModule& m = modules_.module(step.table);
    TableTidied& counts = tidied_.emplace_back(TableTidied{QString::fromStdString(step.table)});
    shell_.setProgress(step.progress);
    shell_.yield();
    // A long walk keeps the window alive: the progress line shows the counts a few times a
    // second.
    using Clock = std::chrono::steady_clock;
    auto shown = Clock::now();
    for (const auto& [column, value] : step.startKey) m.Rec[column] = value;
    // A read that fails ends the walk: going on with the old status would loop for ever.
    ReadStatus status = ReadStatus::OffTheRows;
    skipOnError([&] { status = m.RecRead(ReadCode::KeyedAbove); });
    while (status == ReadStatus::Found) {
        ++counts.walked;
        const QString date = m.Rec.text(step.dateColumn);
        if ((date < from || date > to) && skipOnError([&] { (void)m.RecDelete(); }))
            ++counts.deleted;
        status = ReadStatus::OffTheRows;
        skipOnError([&] { status = m.RecRead(ReadCode::Next); });
        if ((counts.walked & 1023) == 0 && Clock::now() - shown > std::chrono::milliseconds(250)) {
            showProgress(step, counts);
            shown = Clock::now();
        }
    }
    skipOnError([&] { m.RecUnlock(); });
    showProgress(step, counts);
}

void TidyUp::Bk_TidyUp(const QString& fromText, const QString& toText) {
    const QString from = fromText, to = toText;
    const std::vector<WalkStep>& steps = walkSteps();
    tidied_.clear();
    for (const WalkStep& step : steps)
        modules_.module(step.table).DbConnect = copyConnect(step.copyEntry);

    // The tables go in pairs (received, issued): both of a pair are opened on their index,
    // then both are walked. A copy made without the rows the walk would delete usually
    // holds nothing left for it to do: a table shown (in one read of its rows, before the
    // modules open it) to hold no row the walk could delete is opened as always, which checks
    // its layout and index, but not walked: that saves reading every kept row through the
    // object model. Whatever cannot be shown so is walked as always.
    for (size_t pair = 0; pair + 1 < steps.size(); pair += 2) {
        const WalkStep* both[] = {&steps[pair], &steps[pair + 1]};
        db::WalkForecast forecasts[2];
        for (int i = 0; i < 2; ++i) forecasts[i] = forecast(*both[i], from, to);
        for (const WalkStep* step : both) openTable(modules_.module(step->table), step->index);
        for (int i = 0; i < 2; ++i) {
            if (forecasts[i].known && forecasts[i].open == 0)
                settle(*both[i], forecasts[i]);
            else
                walk(*both[i], from, to);
        }
    }

    for (const WalkStep& step : steps) skipOnError([&] { modules_.module(step.table).TblClose(); });
    shell_.setProgress(QStringLiteral("各テーブルの整理　終了"));
    shell_.yield();
}

}  // namespace tables
