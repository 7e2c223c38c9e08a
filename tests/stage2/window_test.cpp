// The second stage's window, driven offscreen with scripted message boxes.

#include "stage2/window.h"
#include "common/version.h"
#include "fake_shell.h"
#include "stage2_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace stage2test;
using testing_support::FakeShell;

TEST(Stage2Window, TheRunHoldsTheWindowOpenAndEndsWithTheSummaryAndTheCloseButton) {
    // The copies hold 2023's rows and the window archives 2024: the operator is asked first.
    struct Case {
        int answer;
        int exitCode;
        const char* progress;   // the progress line at the end
        const char* firstLine;  // of the message area
        const char* reason;     // a line the summary holds, or null
        const char* lastBox;    // the start of the box at the end
        bool archived;          // the summary names the new archive
    } cases[] = {
        {ui::kAnswerYes, ui::kExitDone, "最適化＆圧縮保存　終了",
         "ＤＢの最適化＆圧縮保存 2024年: 終了しました。", nullptr,
         "ＤＢの最適化＆圧縮保存は終了しました。", true},
        {ui::kAnswerNo, ui::kExitRefused, "最適化＆圧縮保存　中止",
         "ＤＢの最適化＆圧縮保存 2024年: 中止しました。",
         "2024 年のデータがないコピーのため、最適化も圧縮保存もしませんでした。",
         "ＤＢの最適化＆圧縮保存は中止しました。", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Installation inst(2023);
        FakeShell shell;
        shell.answer(c.answer);
        stage2::Stage2Window w(2024, {[&](const QString& t, int s, const QString& ti) {
                                   return shell.msgBox(t, s, ti);
                               }});
        w.show();
        EXPECT_EQ(w.windowTitle(), "ＤＢの最適化＆圧縮保存 [Tarnwick2]");
        EXPECT_EQ(w.titleBand->text(), "ＤＢの最適化＆圧縮保存　2024年");
        EXPECT_TRUE(w.titleBand->toolTip().contains(QLatin1String(common::programVersion())));
        int looked = 0;
        shell.onBox = [&](const testing_support::ShownBox& box) {
            if ((box.style & 0xF) != ui::kYesNo) return;
            // While the question is open the run is on: nothing closes the window.
            ++looked;
            EXPECT_EQ(box.title, "Tarnwick2");
            EXPECT_TRUE(box.text.startsWith("[BKUPﾎﾙﾀﾞ]の "));
            EXPECT_TRUE(box.text.contains(" に 2024 年のデータがありません。"))
                << box.text.toStdString();
            EXPECT_TRUE(w.busy());
            EXPECT_FALSE(w.closeButton->isEnabled());
            EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
            EXPECT_FALSE(w.close());
            EXPECT_TRUE(w.isVisible());
        };
        stage2::Request request;
        request.year = 2024;
        request.wait = std::chrono::milliseconds(0);
        (void)w.run(request, inst.settings());
        EXPECT_EQ(looked, 1);
        EXPECT_EQ(w.exitCode(), c.exitCode);
        ASSERT_FALSE(shell.boxes.empty());
        EXPECT_TRUE(shell.boxes.back().text.startsWith(QString::fromUtf8(c.lastBox)))
            << shell.boxes.back().text.toStdString();
        EXPECT_EQ(w.progressLine->text(), QString::fromUtf8(c.progress));
        const QStringList lines = w.messageArea->text().split("\r\n");
        EXPECT_EQ(lines.front(), QString::fromUtf8(c.firstLine));
        if (c.reason) {
            EXPECT_TRUE(lines.contains(QString::fromUtf8(c.reason)));
        }
        const QString archiveLine =
            "圧縮保存ファイル: " + QString::fromStdString(inst.generation(2024, 1).string()) + " (";
        EXPECT_EQ(lines.filter(archiveLine).size(), c.archived ? 1 : 0)
            << w.messageArea->text().toStdString();
        EXPECT_EQ(lines.contains("保存ファイルの移動コピー ( 5 <= 4  <= 3  <= 2  <= 1 )"),
                  c.archived);
        // Each copy was checked: one line with its size (and what compacting gained), and its
        // tables' rows and dates.
        const auto count = [&](const QString& pattern) {
            return lines.filter(QRegularExpression(pattern)).size();
        };
        for (const QString copy : {"ZNpdf.mdb", "ZNpdfLog.mdb", "ZNpdfBun.mdb"}) {
            SCOPED_TRACE(copy.toStdString());
            const QString name = "^" + QRegularExpression::escape(copy);
            EXPECT_EQ(count(name + ": (最適化 )?[0-9,]+ "), 1);
            EXPECT_GE(count(name + " .+: [0-9]+ 件　日付 2023"), 1);
        }
        EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
        EXPECT_TRUE(w.closeButton->isEnabled());
        QTest::mouseClick(w.closeButton, Qt::LeftButton);
        EXPECT_FALSE(w.isVisible());
    }
}
