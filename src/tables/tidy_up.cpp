#include "tables/tidy_up.h"

#include <QDir>

#include <exception>
#include <utility>
#include <vector>

namespace tables {
namespace {

// The tidy-up lets a failing statement go and runs the next one; errors that matter were
// already reported by the data access layer. Ending the program is not an error here and
// passes through.
template <class Statement>
bool skipOnError(Statement&& statement) {
    try {
        statement();
        return true;
    } catch (const std::exception&) {
        return false;  // skipped on purpose
    }
}

}  // namespace

struct TidyUp::Step {
    TableModule* module;
    QString progress;
    std::vector<std::pair<int, Member>> startKey;  // column number → value
    int dateColumn;
};

TableModules::TableModules(dao::CMNDAO& dao, ui::Shell& shell)
    : ryo(dao, shell),
      hatu(dao, shell),
      ryoLog(dao, shell),
      hatuLog(dao, shell),
      ryoClass(dao, shell),
      hatuClass(dao, shell),
      ryoBlog(dao, shell),
      hatuBlog(dao, shell) {}

TidyUp::TidyUp(dao::CMNDAO& dao, ui::Shell& shell, QString henDir, const BkCopyList& copies)
    : shell_(shell), henDir_(std::move(henDir)), copies_(copies), modules_(dao, shell) {}

QString TidyUp::copyConnect(int entry) const {
    return QStringLiteral("DATABASE=") + henDir_ + QStringLiteral("BKUP") + QDir::separator() +
           copies_.at(static_cast<size_t>(entry - 1)).DbFileName;
}

void TidyUp::openTable(TableModule& m, const QString& indexName) {
    skipOnError([&] { m.TblOpen(1, indexName, 0); });
    skipOnError([&] { m.RecFirst(0); });
}

void TidyUp::scan(const Step& step, const QString& from, const QString& to) {
    TableModule& m = *step.module;
    shell_.setProgress(step.progress);
    shell_.yield();
    for (const auto& [column, value] : step.startKey) m.Rec[column] = value;
    // A read that fails ends the walk: going on with the old status would loop for ever.
    short status = -2;
    skipOnError([&] { status = m.RecRead(2, 0); });
    while (status == 0) {
        const QString date = m.Rec.text(step.dateColumn);
        if (date < from || date > to) skipOnError([&] { m.RecDelete(); });
        status = -2;
        skipOnError([&] { status = m.RecRead(8, 0); });
    }
    skipOnError([&] { m.RecUnlock(); });
}

void TidyUp::Bk_TidyUp(const QString& fromText, const QString& toText) {
    const QString from = fromText, to = toText;
    TableModules& t = modules_;
    t.ryo.DbConnect = copyConnect(1);
    t.hatu.DbConnect = copyConnect(1);
    t.ryoLog.DbConnect = copyConnect(2);
    t.hatuLog.DbConnect = copyConnect(2);
    for (TableModule* m :
         {static_cast<TableModule*>(&t.ryoClass), static_cast<TableModule*>(&t.hatuClass),
          static_cast<TableModule*>(&t.ryoBlog), static_cast<TableModule*>(&t.hatuBlog)})
        m->DbConnect = copyConnect(3);

    const QString zeros = QStringLiteral("00000000"), zero = QStringLiteral("0"), none;
    const Member noAmount = std::int32_t{0};
    const Step steps[] = {
        {&t.ryo,
         QStringLiteral("領収書テーブルの整理中"),
         {{1, zeros}, {2, none}, {3, noAmount}},
         1},
        {&t.hatu,
         QStringLiteral("発行領収書テーブルの整理中"),
         {{1, zeros}, {2, none}, {3, noAmount}},
         1},
        {&t.ryoLog, QStringLiteral("領収書ＬＯＧテーブルの整理中"), {{2, zero}}, 2},
        {&t.hatuLog, QStringLiteral("発行領収書ＬＯＧテーブルの整理中"), {{2, zero}}, 2},
        {&t.ryoClass,
         QStringLiteral("領収書分類テーブルの整理中"),
         {{1, zeros}, {2, none}, {3, noAmount}, {4, none}},
         1},
        {&t.hatuClass,
         QStringLiteral("発行領収書分類テーブルの整理中"),
         {{1, zeros}, {2, none}, {3, noAmount}, {4, none}},
         1},
        // The classification logs are walked on 主キー (their change time) from "0" and
        // kept by their date column, so the year copy holds only the period here too.
        {&t.ryoBlog, QStringLiteral("領収書分類ＬＯＧテーブルの整理中"), {{1, zero}}, 2},
        {&t.hatuBlog, QStringLiteral("発行領収書分類ＬＯＧテーブルの整理中"), {{1, zero}}, 2},
    };
    const QString primary = QStringLiteral("主キー"), key1 = QStringLiteral("KEY1");

    // The tables go in pairs (received, issued): both of a pair are opened on their index,
    // then both are scanned.
    const QString* pairIndex[] = {&primary, &key1, &primary, &primary};
    for (int pair = 0; pair < 4; ++pair) {
        const Step& received = steps[2 * pair];
        const Step& issued = steps[2 * pair + 1];
        openTable(*received.module, *pairIndex[pair]);
        openTable(*issued.module, *pairIndex[pair]);
        scan(received, from, to);
        scan(issued, from, to);
    }

    for (const Step& step : steps) skipOnError([&] { step.module->TblClose(); });
    shell_.setProgress(QStringLiteral("各テーブルの整理　終了"));
    shell_.yield();
}

}  // namespace tables
