/*
 * Checks the backup screen as it stands after start-up. It covers its captions, its control table
 * with positions, flags and overlaps, and its focus order. It also covers the exit question, and
 * how the year buttons, typed dates and focus changes move the period or raise the "same year"
 * warning. Each test builds the screen through the fixture's `load()` and reads message boxes from
 * `shell.boxes`.
 */
#include "screen_fixture.h"

#include "console/screen_controls.h"
#include "console/twips.h"

#include <QTest>

#include <filesystem>
#include <set>

using testing_support::ProgramEnded;
using testing_support::ScreenTest;

// The period is the whole calendar year of the fixture's `today`: year 2024 gives From 20240101,
// To 20241231, save year 2024, and the same year in the year field.
TEST_F(ScreenTest, StartUpSetsTheCurrentYearAndTheCaption) {
    auto& s = load();
    EXPECT_EQ(s.PrdFrom(), 20240101);
    EXPECT_EQ(s.PrdTo(), 20241231);
    EXPECT_EQ(s.SaveYear(), 2024);
    EXPECT_EQ(s.ImDate_Kensaku[0]->dateNumber(), 20240101);
    EXPECT_EQ(s.ImDate_Kensaku[1]->dateNumber(), 20241231);
    EXPECT_EQ(s.ImDate_Kensaku[0]->text(), "2024/01/01");
    EXPECT_EQ(s.ImNum_Kensaku->value(), 2024);
    EXPECT_EQ(s.ImNum_Kensaku->displayText(), "2024");
    EXPECT_EQ(s.windowTitle(), "バックアップ＜指定年＞ＤＢ・ＰＤＦ [Tarnwick.exe]");
    EXPECT_EQ(s.Lbl_Message->text(),
              "指定年　ＤＢ・ＰＤＦ 圧縮保存します。\r\n\r\nＤＢ・ＰＤＦ "
              "バックアップ＜年ファィル別の保存＞"
              "\r\n\r\n　１．最初に　対象となるファイルを選択します。\r\n"
              "　２．ＤＢ・ＰＤＦ バックアップ「年」の範囲を入力、又は選択します。");
    EXPECT_EQ(s.Label5->text(), "");
    EXPECT_EQ(s.size(), QSize(633, 533));
    EXPECT_EQ(s.focusWidget(), s.ImNum_Kensaku);
    // The help file sits under the program folder's SYSTEM folder, so only the path's end is
    // compared with the temporary folder.
    EXPECT_TRUE(s.helpFile().endsWith("/prog/SYSTEM/FendralPDF.chm")) << s.helpFile().toStdString();
    EXPECT_NE(s.FileAttr(), nullptr);
    // Start-up raises no message box.
    EXPECT_TRUE(shell.boxes.empty());
}

// What the operator reads on the controls, as the product shows it.
TEST_F(ScreenTest, TheControlsReadAsTheProductShowsThem) {
    auto& s = load();
    EXPECT_EQ(s.Label2->text(), "年間保存 ＤＢ、ＰＤＦの圧縮保存");
    // The tooltip carries the build's `TARNWICK_VERSION` after the exe name and a space.
    EXPECT_EQ(s.Label2->toolTip(), QStringLiteral("Tarnwick ") + TARNWICK_VERSION);
    EXPECT_EQ(s.Chk_Bkup[0]->text(), "データーファイル(DB) <== 全期間");
    EXPECT_EQ(s.Ch_DBsel[0]->text(), "DB 保存有り");
    EXPECT_EQ(s.Ch_DBsel[1]->text(), "ｐｄｆ 保存有り");
    EXPECT_EQ(s.Lbl_KMSG[0]->text(), "整理する期間指定");
    EXPECT_EQ(s.Lbl_KMSG[2]->text(), "保存年名称");
    EXPECT_EQ(s.Opt_Ptn[0]->text(), "年間");
    EXPECT_EQ(s.Opt_Ptn[2]->text(), "前年");
    EXPECT_EQ(s.Opt_Ptn[2]->toolTip(), "選択年の前年表示");
    EXPECT_EQ(s.Opt_Ptn[3]->text(), "次年");
    EXPECT_EQ(s.Label1->text(), "～");
    EXPECT_EQ(s.Label4->text(), "処理の順序⇒");
    EXPECT_TRUE(s.Label3->text().startsWith("◎「DB 保存有り」の時、以下の処理となります。\r\n"));
    EXPECT_EQ(s.Cmd_Syori[0]->text(), "バックアップ処理　開始");
    EXPECT_EQ(s.Cmd_Syori[1]->text(), "終　了");
    EXPECT_EQ(s.Cmd_Syori[1]->toolTip(), "「中止」し、処理区分へ");
}

TEST_F(ScreenTest, StartsWithoutTheFileAttributeComponent) {
    auto env = environment();
    // A factory returning an empty pointer leaves the screen without the component. Start-up must
    // still set the period as usual.
    env.createFileAttr = [] { return std::unique_ptr<files::FileAttr>(); };
    auto& s = load(std::move(env));
    EXPECT_EQ(s.FileAttr(), nullptr);
    EXPECT_EQ(s.PrdFrom(), 20240101);
}

// The screen is built from its table of controls: every row becomes its control, and the
// rules a screen must keep hold over the whole table.
TEST_F(ScreenTest, EveryRowOfTheControlTableBecomesItsControl) {
    auto& s = load();
    // Only labels and buttons have a caption to compare; any other widget yields an empty string
    // and is not checked against `r.caption`.
    auto caption = [](QWidget* w) -> QString {
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        return {};
    };
    for (const console::ControlRow& r : console::screenControls()) {
        SCOPED_TRACE(r.name.toStdString());
        QWidget* w = s.findChild<QWidget*>(r.name);
        ASSERT_NE(w, nullptr);
        // For a message area the row's name belongs to an inner widget. Its tooltip, parent and
        // geometry are checked on the widget two levels up.
        if (r.kind == console::ControlKind::MessageArea) w = w->parentWidget()->parentWidget();
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(caption(w), r.caption);
        }
        EXPECT_EQ(w->toolTip(), r.tip);
        // An empty parent in the table means the form itself, whose object name is `frmDbBk`.
        EXPECT_EQ(w->parentWidget()->objectName(), r.parent.isEmpty() ? "frmDbBk" : r.parent);
        // Placed by its twips; a visible control that reaches past its parent's right edge
        // ends at the edge, and a label may have grown to its text.
        QRect expected = console::twipsRect(r.left, r.top, r.width, r.height);
        // `right()` is inclusive, so a parent 600 pixels wide caps the right edge at 599. Hidden
        // controls keep their full table width.
        if (!(r.flags & console::kHidden))
            expected.setRight(std::min(expected.right(), w->parentWidget()->width() - 1));
        EXPECT_EQ(w->pos(), expected.topLeft());
        // Controls that may grow to their text or downward only have a lower bound on their size;
        // all others must match the table exactly.
        if (r.flags & (console::kFitText | console::kReachDown)) {
            EXPECT_GE(w->width(), expected.width());
            EXPECT_GE(w->height(), expected.height());
        } else {
            EXPECT_EQ(w->size(), expected.size());
        }
        // Only checkable buttons carry a tick, and it must be on exactly when the row has
        // `kChecked`.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
            EXPECT_EQ(b->isChecked(), (r.flags & console::kChecked) != 0);
        }
        EXPECT_EQ(w->isHidden(), (r.flags & console::kHidden) != 0);
    }
    // Initial ticks: neither backup box, both save choices, and the first year button.
    EXPECT_FALSE(s.Chk_Bkup[0]->isChecked());
    EXPECT_FALSE(s.Chk_Bkup[1]->isChecked());
    EXPECT_TRUE(s.Ch_DBsel[0]->isChecked());
    EXPECT_TRUE(s.Ch_DBsel[1]->isChecked());
    EXPECT_TRUE(s.Opt_Ptn[0]->isChecked());
    EXPECT_EQ(s.Label3->text().split("\r\n"),
              QStringList({"◎「DB 保存有り」の時、以下の処理となります。",
                           "　１．ＤＢを [BKUP]ﾎﾙﾀﾞ にコピーし、データ整理されます。", "",
                           "　－－－　以下別ﾌﾟﾛｸﾞﾗﾑが起動されます。－－－", "",
                           "　２．ＤＢから保存年以外のデータを削除し、最適化します。",
                           "　３．ＤＢを [BKUP]ﾎﾙﾀﾞ に圧縮保存します。",
                           "　４．保存年の [PDFﾌｧｲﾙ] を圧縮保存します。"}));
    EXPECT_EQ(s.Label6->text(), "‥保存年ホルダ名称をセット・・ＤＢ名称でも使用");
}

TEST_F(ScreenTest, EveryControlLiesInsideTheWindowShowsItsWholeCaptionAndOverlapsNoOther) {
    auto& s = load();
    // `isVisible()` reflects the whole parent chain only once the window is shown, so the
    // hidden-control skip below depends on this call.
    s.show();
    std::vector<QWidget*> shown;
    for (const console::ControlRow& r : console::screenControls()) {
        QWidget* w = s.findChild<QWidget*>(r.name);
        if (r.kind == console::ControlKind::MessageArea) w = w->parentWidget()->parentWidget();
        if (!w->isVisible()) continue;
        SCOPED_TRACE(r.name.toStdString());
        // Geometry is in parent coordinates, so the control must fit inside its parent's own
        // rectangle.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
            EXPECT_LE(l->sizeHint().width(), l->width());
            EXPECT_LE(l->sizeHint().height(), l->height());
        }
        // Only the width is held to the size hint for buttons, plain check boxes and option
        // buttons; their height is not compared.
        if (qobject_cast<QPushButton*>(w) || r.kind == console::ControlKind::PlainCheckBox ||
            r.kind == console::ControlKind::OptionButton) {
            EXPECT_LE(w->sizeHint().width(), w->width());
        }
        shown.push_back(w);
    }
    // The product's own layout lets these meet by a few pixels; the control made later
    // lies on top and shows whole.
    const std::set<std::pair<QString, QString>> intended = {
        {"Chk_Bkup_1", "ImDate_Kensaku_0"},
        {"Chk_Bkup_1", "ImDate_Kensaku_1"},
        {"Chk_Bkup_1", "Frame2"},
        {"Lbl_KMSG_0", "ImDate_Kensaku_0"},
    };
    // `shown` follows table order, so each pair is looked up as (earlier row, later row). An entry
    // in `intended` must list the earlier row first or it will not match.
    for (size_t i = 0; i < shown.size(); ++i) {
        for (size_t j = i + 1; j < shown.size(); ++j) {
            // Only siblings are compared, since controls with different parents use different
            // coordinate systems.
            if (shown[i]->parentWidget() != shown[j]->parentWidget()) continue;
            if (intended.count({shown[i]->objectName(), shown[j]->objectName()})) continue;
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " overlaps "
                << shown[j]->objectName().toStdString();
        }
    }
}

TEST_F(ScreenTest, FocusMovesInTheProductsOrder) {
    auto& s = load();
    // `Opt_Ptn[1]` does not appear in the chain.
    const std::vector<QWidget*> order = {s.ImNum_Kensaku,     s.Chk_Bkup[1],  s.Chk_Bkup[0],
                                         s.Opt_Ptn[0],        s.Opt_Ptn[2],   s.Opt_Ptn[3],
                                         s.Cmd_Syori[1],      s.Cmd_Syori[0], s.ImDate_Kensaku[0],
                                         s.ImDate_Kensaku[1], s.Ch_DBsel[0],  s.Ch_DBsel[1]};
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        // Composite fields put their own child widgets in the chain right after themselves.
        // Skipping direct children reaches the next control of the list.
        while (next && next->parentWidget() == order[i])
            next = next->nextInFocusChain();  // editors
        EXPECT_EQ(next, order[i + 1]) << i;
    }
}

TEST_F(ScreenTest, ExitClosesWhateverTheAnswer) {
    // The screen is rebuilt for each answer, and the boxes of the previous round are cleared
    // first. The one box must hold whatever the answer is.
    for (int answer : {ui::kAnswerCancel, ui::kAnswerTryAgain, ui::kAnswerContinue}) {
        shell.boxes.clear();
        auto& s = load();
        s.show();
        shell.answer(answer);
        s.Cmd_Syori_Click(1);
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_EQ(shell.boxes[0].text, "バックアップ 終了 します。");
        // Style 6 is passed through to the shell as given.
        EXPECT_EQ(shell.boxes[0].style, 6);
        EXPECT_EQ(shell.boxes[0].title, "指定年　ＤＢ・ＰＤＦ 圧縮保存");
        EXPECT_TRUE(s.unloaded());
        EXPECT_FALSE(s.isVisible());
    }
}

// Only indexes 0 and 1 act; any other index raises no box and leaves the screen loaded.
TEST_F(ScreenTest, OtherButtonIndexesDoNothing) {
    auto& s = load();
    s.Cmd_Syori_Click(2);
    s.Cmd_Syori_Click(-1);
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_FALSE(s.unloaded());
}

// ---- Year buttons and date fields ----------------------------------------------------

TEST_F(ScreenTest, AYearButtonChosenFromTheKeyboardMovesThePeriodOnce) {
    // Each keyboard choice moves the period by one year. Arrows go 2024 back to 2023 and then
    // forward to 2024. Space on the already chosen 次年 goes on to 2025, and a click on 前年 goes back
    // to 2024. The year field ends at 2024, following the From year.
    auto& s = load();
    s.show();
    QApplication::setActiveWindow(&s);
    s.Opt_Ptn[0]->setFocus();
    // The arrow skips `Opt_Ptn[1]`, going straight from 年間 to 前年.
    QTest::keyClick(s.Opt_Ptn[0], Qt::Key_Right);  // to 前年
    EXPECT_TRUE(s.Opt_Ptn[2]->isChecked());
    EXPECT_EQ(s.PrdFrom(), 20230101);
    QTest::keyClick(s.Opt_Ptn[2], Qt::Key_Right);  // to 次年
    EXPECT_TRUE(s.Opt_Ptn[3]->isChecked());
    EXPECT_EQ(s.PrdFrom(), 20240101);
    QTest::keyClick(s.Opt_Ptn[3], Qt::Key_Space);  // 次年 once more
    EXPECT_EQ(s.PrdFrom(), 20250101);
    QTest::mouseClick(s.Opt_Ptn[2], Qt::LeftButton);  // one click, one year
    EXPECT_EQ(s.PrdFrom(), 20240101);
    EXPECT_EQ(s.ImNum_Kensaku->value(), 2024);
}

// Setting From to a 2023 date while the year field holds 2024 warns once when focus tabs to To.
TEST_F(ScreenTest, OneLossOfFocusToAnotherControlWarnsOnce) {
    auto& s = load();
    s.show();
    QApplication::setActiveWindow(&s);
    s.ImDate_Kensaku[0]->setFocus();
    s.ImDate_Kensaku[0]->setDateNumber(20230101);
    s.ImDate_Kensaku[1]->setFocus(Qt::TabFocusReason);  // From → To
    // Focus events are delivered through the event loop, so the check only runs after this call.
    QApplication::processEvents();
    EXPECT_EQ(shell.boxes.size(), 1u);
    // Another window taking the focus (a message box, or the operator switching windows)
    // is no loss of focus to the screen's controls.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    QApplication::setActiveWindow(&s);
    QApplication::processEvents();
    EXPECT_EQ(shell.boxes.size(), 1u);
}

TEST_F(ScreenTest, ATypedImpossibleDateIsRefusedAndTheFieldKeepsItsDate) {
    struct Case {
        const char* typed;
        int kept;
    } cases[] = {{"20230230", 20240101}, {"20231345", 20240101}, {"2023", 20240101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        shell.boxes.clear();
        auto& s = load();
        s.show();
        QApplication::setActiveWindow(&s);
        s.ImDate_Kensaku[0]->setFocus();
        // Selecting the whole text first makes the typed digits replace the date rather than join
        // it.
        s.ImDate_Kensaku[0]->selectAll();
        QTest::keyClicks(s.ImDate_Kensaku[0], c.typed);
        s.ImDate_Kensaku[1]->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(s.ImDate_Kensaku[0]->dateNumber(), c.kept);
        EXPECT_EQ(s.ImDate_Kensaku[0]->text(), "2024/01/01");
        EXPECT_EQ(s.PrdFrom(), c.kept);
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_TRUE(shell.boxes[0].text.contains("正しい日付ではありません"))
            << shell.boxes[0].text.toStdString();
    }
    // A real date typed is taken.
    shell.boxes.clear();
    auto& s = load();
    s.show();
    QApplication::setActiveWindow(&s);
    // A valid To date is taken without a box; only the From date is compared with the year field.
    s.ImDate_Kensaku[1]->setFocus();
    s.ImDate_Kensaku[1]->selectAll();
    QTest::keyClicks(s.ImDate_Kensaku[1], "20241130");
    s.ImDate_Kensaku[0]->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(s.PrdTo(), 20241130);
    EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(ScreenTest, YearButtonsMoveThePeriodByWholeYears) {
    struct Step {
        int button;
        int from, to, year;
    };
    struct Case {
        const char* name;
        int startFrom, startTo;
        std::vector<Step> steps;
    } cases[] = {
        {"back twice, also on the selected button",
         20240101,
         20241231,
         {{2, 20230101, 20231231, 2023}, {2, 20220101, 20221231, 2022}}},
        {"back, then the current year",
         20240101,
         20241231,
         {{2, 20230101, 20231231, 2023}, {0, 20240101, 20241231, 2024}}},
        {"a fiscal year forward", 20240401, 20250331, {{3, 20250401, 20260331, 2025}}},
        {"29 February has no day a year back", 20240229, 20241231, {{2, 20230228, 20231231, 2023}}},
        {"the last day of February stays the last day, both ways",
         20240301,
         20250228,
         {{2, 20230301, 20240229, 2023}, {3, 20240301, 20250228, 2024}}},
        // A From date keeps its day: the 28th stays the 28th, also in a leap year.
        {"29 February back and forward again",
         20240229,
         20241231,
         {{2, 20230228, 20231231, 2023}, {3, 20240228, 20241231, 2024}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = load();
        s.ImDate_Kensaku[0]->setDateNumber(c.startFrom);
        s.ImDate_Kensaku[1]->setDateNumber(c.startTo);
        for (const auto& step : c.steps) {
            QTest::mouseClick(s.Opt_Ptn[step.button], Qt::LeftButton);
            EXPECT_TRUE(s.Opt_Ptn[step.button]->isChecked());
            EXPECT_EQ(s.ImDate_Kensaku[0]->dateNumber(), step.from);
            EXPECT_EQ(s.ImDate_Kensaku[1]->dateNumber(), step.to);
            EXPECT_EQ(s.PrdFrom(), step.from);
            EXPECT_EQ(s.PrdTo(), step.to);
            EXPECT_EQ(s.ImNum_Kensaku->value(), step.year);
        }
        // Moving by year keeps the year field in step, so no warning is raised.
        EXPECT_TRUE(shell.boxes.empty());
    }
}

TEST_F(ScreenTest, ARightClickOnAYearButtonAlsoMovesThePeriod) {
    auto& s = load();
    // A right click moves the period just as a left click does.
    QTest::mouseClick(s.Opt_Ptn[2], Qt::RightButton);
    EXPECT_EQ(s.PrdFrom(), 20230101);
}

TEST_F(ScreenTest, DateChangesUpdateThePeriodAndTheSaveYear) {
    auto& s = load();
    // Setting the From date directly updates `PrdFrom` and the save year at once. The year field
    // is left alone.
    s.ImDate_Kensaku[0]->setDateNumber(20230501);
    EXPECT_EQ(s.PrdFrom(), 20230501);
    EXPECT_EQ(s.SaveYear(), 2023);
    EXPECT_EQ(s.ImNum_Kensaku->value(), 2024);  // the year field is the operator's
}

TEST_F(ScreenTest, LeavingADateInAnotherYearThanTheYearFieldWarns) {
    auto& s = load();
    s.ImDate_Kensaku[1]->setDateNumber(20251231);
    // Losing focus on To raises no check, even with To in 2025.
    s.ImDate_Kensaku_LostFocus(1);
    EXPECT_TRUE(shell.boxes.empty());  // only the From date takes part

    // With the year field at 2024, a From date in 2023 warns with style 0 and the exe name as
    // title. Both dates and the year field stay as they are.
    s.ImDate_Kensaku[0]->setDateNumber(20230501);
    s.ImDate_Kensaku_LostFocus(0);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, "指定年は　同じ年をセット　願います。");
    EXPECT_EQ(shell.boxes[0].style, 0);
    EXPECT_EQ(shell.boxes[0].title, "Tarnwick");
    EXPECT_EQ(s.PrdFrom(), 20230501);
    EXPECT_EQ(s.PrdTo(), 20251231);
    EXPECT_EQ(s.SaveYear(), 2023);
    EXPECT_EQ(s.ImNum_Kensaku->value(), 2024);  // nothing is corrected
}

// A real focus move from From to the year field runs the same check as
// `ImDate_Kensaku_LostFocus(0)`.
TEST_F(ScreenTest, FocusLeavingADateFieldRunsTheCheck) {
    auto& s = load();
    s.show();
    QApplication::setActiveWindow(&s);
    s.ImDate_Kensaku[0]->setFocus();
    s.ImDate_Kensaku[0]->setDateNumber(20230101);
    s.ImNum_Kensaku->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, "指定年は　同じ年をセット　願います。");
}
