/*
 * Tests the windowed side of ui. A style value decides a message box's buttons, icon, default
 * button and Escape button. showMessageBox runs modally and returns the clicked button's answer.
 * Also covered are the date and number fields, the application font, the program's identity and
 * icon, and endProcessNow. Each button carries its answer in an "answer" property, which the tests
 * read back.
 */
#include "platform/ui/fields.h"
#include "platform/ui/message_box.h"
#include "platform/ui/release_hooks.h"
#include "platform/ui/runtime.h"
#include "platform/ui/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Collects the button captions in the order box.buttons() gives, to compare with the expected row
// of captions.
QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (auto* b : box.buttons()) texts << b->text();
    return texts;
}

}  // namespace

TEST(MessageBox, ButtonSetsIconsAndDefaultsFollowTheStyleValue) {
    // A style is a sum. The low value picks the button set, 16, 32, 48 or 64 picks the icon, and
    // 256 or 512 moves the default to the second or third button. Sets with no Cancel or OK
    // button, such as Abort/Retry/Ignore and Yes/No, get no Escape button.
    struct Case {
        int style;
        QStringList buttons;
        QMessageBox::Icon icon;
        int defaultAnswer;
        int escapeAnswer;  // 0: Escape does nothing
    } cases[] = {
        {0, {"OK"}, QMessageBox::NoIcon, ui::kAnswerOk, ui::kAnswerOk},
        {1 + 16, {"OK", "キャンセル"}, QMessageBox::Critical, ui::kAnswerOk, ui::kAnswerCancel},
        {2 + 32, {"中止", "再試行", "無視"}, QMessageBox::Question, ui::kAnswerAbort, 0},
        {3 + 64 + 256,
         {"はい", "いいえ", "キャンセル"},
         QMessageBox::Information,
         ui::kAnswerNo,
         ui::kAnswerCancel},
        {4 + 48, {"はい", "いいえ"}, QMessageBox::Warning, ui::kAnswerYes, 0},
        {5 + 48,
         {"再試行", "キャンセル"},
         QMessageBox::Warning,
         ui::kAnswerRetry,
         ui::kAnswerCancel},
        {6,
         {"キャンセル", "再実行", "続行"},
         QMessageBox::NoIcon,
         ui::kAnswerCancel,
         ui::kAnswerCancel},
        {6 + 512,
         {"キャンセル", "再実行", "続行"},
         QMessageBox::NoIcon,
         ui::kAnswerContinue,
         ui::kAnswerCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // buildMessageBox returns a box that is not yet shown and that the caller owns. CR LF in
        // the text becomes LF.
        std::unique_ptr<QMessageBox> box(ui::buildMessageBox(nullptr, "a\r\nb", c.style, "T"));
        EXPECT_EQ(box->text(), "a\nb");
        EXPECT_EQ(box->windowTitle(), "T");
        EXPECT_EQ(buttonTexts(*box), c.buttons);
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->defaultButton()->property("answer").toInt(), c.defaultAnswer);
        EXPECT_EQ(box->escapeButton() ? box->escapeButton()->property("answer").toInt() : 0,
                  c.escapeAnswer);
    }
}

TEST(MessageBox, ShowsModallyAndReturnsTheAnswerOfTheClickedButton) {
    struct Case {
        int style;
        int key;  // Qt::Key_Return presses the default, Qt::Key_Escape the escape button
        int answer;
    } cases[] = {
        {3 + 64 + 256, Qt::Key_Return, ui::kAnswerNo},
        {3 + 64 + 256, Qt::Key_Escape, ui::kAnswerCancel},
        {5 + 48, Qt::Key_Escape, ui::kAnswerCancel},
        {6, Qt::Key_Return, ui::kAnswerCancel},
    };
    for (const auto& c : cases) {
        // The key is sent from a timer because showMessageBox does not return until the box
        // closes; the timer fires inside its modal loop.
        QTimer::singleShot(50, [&] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            QTest::keyClick(w, static_cast<Qt::Key>(c.key));
        });
        EXPECT_EQ(ui::showMessageBox(nullptr, "text", c.style, "title"), c.answer) << c.style;
    }
}

TEST(DateField, HoldsTheDateAsANumberAndRefusesNonDates) {
    ui::DateField f;
    EXPECT_TRUE(f.setDateNumber(20240229));
    EXPECT_EQ(f.dateNumber(), 20240229);
    EXPECT_EQ(f.text(), "2024/02/29");
    // Values are yyyymmdd numbers checked as calendar dates: 2023 has no 29 February, and month 13
    // and day 0 are refused, as are 0, 99999999 and a seven-digit number. A refused value leaves
    // the held date unchanged.
    for (int bad : {20230229, 20231301, 20230100, 0, 99999999, 9991231})
        EXPECT_FALSE(f.setDateNumber(bad)) << bad;
    EXPECT_EQ(f.dateNumber(), 20240229);
}

TEST(NumberField, ShowsFourDigitsWithoutLeadingZeros) {
    ui::NumberField f;
    f.setValue(2024);
    EXPECT_EQ(f.displayText(), "2024");
    // Values are clamped to the range -9999 to 9999, and zero is shown as empty text.
    f.setValue(12345);
    EXPECT_EQ(f.value(), 9999);
    f.setValue(-12345);
    EXPECT_EQ(f.value(), -9999);
    EXPECT_EQ(f.displayText(), "-9999");
    f.setValue(0);
    EXPECT_EQ(f.displayText(), "");
}

TEST(Look, OneJapaneseGothicFontWhateverTheLocale) {
    ui::applyLook(*qApp);
    EXPECT_EQ(QApplication::font().families().front(), "IPAexGothic");
    // QFontInfo reports the family actually resolved, so the font must be installed, not merely
    // requested.
    QFontInfo info(QApplication::font());
    EXPECT_EQ(info.family(), "IPAexGothic");
}

// The desktop entry's StartupWMClass and file name, and an icon also where no icon theme
// has it (the built-in one must be linked into the program).
TEST(Identity, NamesTheProgramAsItsDesktopEntryAndGivesItsIcon) {
    ui::applyIdentity(*qApp, QStringLiteral("Tarnwick"), QStringLiteral("tarnwick"));
    EXPECT_EQ(QApplication::applicationName(), "Tarnwick");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "tarnwick");
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon must give a pixmap of exactly each requested size, from small to large.
    for (int size : {16, 48, 256}) EXPECT_EQ(icon.pixmap(size, size).width(), size) << size;
}

TEST(EndNow, RunsTheReleaseHooksAndNothingElse) {
    // EXPECT_EXIT runs the block in a child process. The first hook's line must be the last thing
    // on stderr, the throwing hook must not stop the exit with code 3, and nothing after
    // endProcessNow may run.
    EXPECT_EXIT(
        {
            ui::ReleaseHooks hooks;
            hooks.add([] { std::fputs("released first\n", stderr); });
            hooks.add([] { throw std::runtime_error("a hook that fails"); });
            ui::endProcessNow(hooks, 3);
            std::fputs("ran on\n", stderr);
        },
        ::testing::ExitedWithCode(3), "released first\n$");
}
