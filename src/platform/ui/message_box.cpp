/*
 * Builds Qt message boxes from style values. The low four bits choose a button set, bits 0x70
 * choose an icon, and the 256 and 512 bits choose the default button. Each button stores its
 * answer code as a property, and answerOf reads it back from the clicked button, so showMessageBox
 * returns an answer code rather than a Qt role.
 */
#include "platform/ui/message_box.h"

#include "platform/ui/shell.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace ui {
namespace {

struct ButtonDef {
    int answer;
    const char16_t* text;
};

// Button sets 0–6 in the order Windows shows them.
const std::vector<ButtonDef>& buttonsFor(int set) {
    static const std::vector<std::vector<ButtonDef>> sets = {
        {{kAnswerOk, u"OK"}},
        {{kAnswerOk, u"OK"}, {kAnswerCancel, u"キャンセル"}},
        {{kAnswerAbort, u"中止"}, {kAnswerRetry, u"再試行"}, {kAnswerIgnore, u"無視"}},
        {{kAnswerYes, u"はい"}, {kAnswerNo, u"いいえ"}, {kAnswerCancel, u"キャンセル"}},
        {{kAnswerYes, u"はい"}, {kAnswerNo, u"いいえ"}},
        {{kAnswerRetry, u"再試行"}, {kAnswerCancel, u"キャンセル"}},
        {{kAnswerCancel, u"キャンセル"}, {kAnswerTryAgain, u"再実行"}, {kAnswerContinue, u"続行"}},
    };
    // A set outside 0–6 falls back to the OK-only set: style 7 gives one OK button.
    return sets[(set >= 0 && set < static_cast<int>(sets.size())) ? set : 0];
}

QMessageBox::Icon iconFor(int style) {
    // The icon values 16, 32, 48 and 64 all lie within 0x70, so the button-set and default-button
    // bits do not affect the match.
    switch (style & 0x70) {
        case kCritical:
            return QMessageBox::Critical;
        case kQuestion:
            return QMessageBox::Question;
        case kExclamation:
            return QMessageBox::Warning;
        case kInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

QMessageBox* buildMessageBox(QWidget* parent, const QString& text, int style,
                             const QString& title) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(title);
    // The product's texts break lines with CR LF (and sometimes a lone CR).
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    box->setText(shown);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(iconFor(style));

    const auto& defs = buttonsFor(style & 0xF);
    std::vector<QPushButton*> buttons;
    for (const auto& button : defs) {
        // One role for all keeps Windows' order; the answer travels with the button.
        QPushButton* b = box->addButton(QString::fromUtf16(button.text), QMessageBox::ActionRole);
        b->setProperty("answer", button.answer);
        buttons.push_back(b);
        if (button.answer == kAnswerCancel) box->setEscapeButton(b);
    }
    // On a one-button box, Escape answers that button (OK).
    if (defs.size() == 1) box->setEscapeButton(buttons[0]);
    const size_t def = (style & kDefaultButton3) ? 2 : (style & kDefaultButton2) ? 1 : 0;
    // The default index is clamped to the last button: kDefaultButton3 on a two-button Yes/No box
    // selects No.
    box->setDefaultButton(buttons[std::min(def, buttons.size() - 1)]);
    return box;
}

int answerOf(const QMessageBox& box) {
    const QAbstractButton* clicked = box.clickedButton();
    // A box closed without any button clicked answers 0.
    return clicked ? clicked->property("answer").toInt() : 0;
}

int showMessageBox(QWidget* parent, const QString& text, int style, const QString& title) {
    QMessageBox* box = buildMessageBox(parent, text, style, title);
    box->exec();
    const int answer = answerOf(*box);
    delete box;
    return answer;
}

}  // namespace ui
