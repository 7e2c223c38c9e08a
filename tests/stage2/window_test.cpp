// The second stage's window, driven offscreen with scripted message boxes.

#include "stage2/window.h"
#include "common/version.h"
#include "fake_shell.h"
#include "stage2/texts.h"
#include "stage2_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace stage2test;
using testing_support::FakeShell;

TEST(Stage2Window, TheRunHoldsTheWindowOpenAndEndsWithTheSummaryAndTheCloseButton) {
    struct Case {
        int answer;  // to the question about another year's copies
        int exitCode;
    } cases[] = {{ui::kAnswerYes, ui::kExitDone}, {ui::kAnswerNo, ui::kExitRefused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Installation inst(2023);
        FakeShell shell;
        shell.answer(c.answer);
        stage2::Stage2Window w(2024, {[&](const QString& t, int s, const QString& ti) {
                                   return shell.msgBox(t, s, ti);
                               }});
        w.show();
        int looked = 0;
        shell.onBox = [&](const testing_support::ShownBox& box) {
            if ((box.style & 0xF) != ui::kYesNo) return;
            // While the question is open the run is on: nothing closes the window.
            ++looked;
            EXPECT_TRUE(w.busy());
            EXPECT_FALSE(w.closeButton->isEnabled());
            EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
            EXPECT_FALSE(w.close());
            EXPECT_TRUE(w.isVisible());
        };
        stage2::Request request;
        request.year = 2024;
        request.wait = std::chrono::milliseconds(0);
        const stage2::Report& r = w.run(request, inst.settings());
        EXPECT_EQ(looked, 1);
        EXPECT_EQ(w.exitCode(), c.exitCode);
        EXPECT_EQ(w.messageArea->text(), stage2::summaryLines(r).join("\r\n"));
        EXPECT_EQ(w.progressLine->text(), stage2::endProgress(r.ok()));
        EXPECT_EQ(w.windowTitle(), stage2::windowCaption());
        EXPECT_EQ(w.titleBand->text(), stage2::bannerText(2024));
        EXPECT_TRUE(w.titleBand->toolTip().contains(QLatin1String(common::programVersion())));
        EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
        EXPECT_TRUE(w.closeButton->isEnabled());
        QTest::mouseClick(w.closeButton, Qt::LeftButton);
        EXPECT_FALSE(w.isVisible());
    }
}
