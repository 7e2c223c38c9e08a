#include "tables/tidy_up.h"

#include "common/skip_on_error.h"

#include <algorithm>
#include <chrono>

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

const std::vector<WalkStep>& walkSteps() {
    const QString zeros = QStringLiteral("00000000"), zero = QStringLiteral("0"), none;
    const Member noAmount = std::int32_t{0};
    const QString primary = QStringLiteral("主キー"), key1 = QStringLiteral("KEY1");
    static const std::vector<WalkStep> steps = {
        {"領収書",
         1,
         QStringLiteral("領収書テーブルの整理中"),
         primary,
         {{1, zeros}, {2, none}, {3, noAmount}},
         1},
        {"発行領収書",
         1,
         QStringLiteral("発行領収書テーブルの整理中"),
         primary,
         {{1, zeros}, {2, none}, {3, noAmount}},
         1},
        {"RyoUpLOG", 2, QStringLiteral("領収書ＬＯＧテーブルの整理中"), key1, {{2, zero}}, 2},
        {"HatuRyoUpLOG",
         2,
         QStringLiteral("発行領収書ＬＯＧテーブルの整理中"),
         key1,
         {{2, zero}},
         2},
        {"領収書分類",
         3,
         QStringLiteral("領収書分類テーブルの整理中"),
         primary,
         {{1, zeros}, {2, none}, {3, noAmount}, {4, none}},
         1},
        {"発行領収書分類",
         3,
         QStringLiteral("発行領収書分類テーブルの整理中"),
         primary,
         {{1, zeros}, {2, none}, {3, noAmount}, {4, none}},
         1},
        // The classification logs are walked on 主キー (their change time) from "0" and
        // kept by their date column, so the year copy holds only the period here too.
        {"RyoUpBLOG",
         3,
         QStringLiteral("領収書分類ＬＯＧテーブルの整理中"),
         primary,
         {{1, zero}},
         2},
        {"HatuRyoUpBLOG",
         3,
         QStringLiteral("発行領収書分類ＬＯＧテーブルの整理中"),
         primary,
         {{1, zero}},
         2},
    };
    return steps;
}

std::vector<db::RowFilter> rowFilters(schema::Database database, const QString& from,
                                      const QString& to) {
    std::vector<db::RowFilter> filters;
    for (const WalkStep& step : walkSteps()) {
        const schema::Table& t = schema::table(step.table);
        if (t.database != database) continue;
        const schema::Index* index = schema::findIndex(t, step.index.toStdString());
        if (!index || index->keys.empty() || step.startKey.empty()) continue;
        const auto* above = std::get_if<QString>(&step.startKey.front().second);
        if (!above || step.startKey.front().first != index->keys.front()) continue;
        filters.push_back({t.name, step.index.toStdString(),
                           t.columns[static_cast<size_t>(index->keys.front() - 1)].name,
                           above->toStdString(),
                           t.columns[static_cast<size_t>(step.dateColumn - 1)].name,
                           from.toStdString(), to.toStdString(), step.dateColumn});
    }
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
    // then both are walked.
    for (size_t pair = 0; pair + 1 < steps.size(); pair += 2) {
        openTable(modules_.module(steps[pair].table), steps[pair].index);
        openTable(modules_.module(steps[pair + 1].table), steps[pair + 1].index);
        walk(steps[pair], from, to);
        walk(steps[pair + 1], from, to);
    }

    for (const WalkStep& step : steps) skipOnError([&] { modules_.module(step.table).TblClose(); });
    shell_.setProgress(QStringLiteral("各テーブルの整理　終了"));
    shell_.yield();
}

}  // namespace tables
