/*
 * Two input fields that hold their value as a number. DateField keeps the last accepted yyyymmdd
 * in date_ and changes it only through setDateNumber, whether the number comes from code or from
 * take() on focus loss or Return. NumberField overrides a spin box's text, parsing and validation
 * so that zero shows as empty and only -9999..9999 can be typed.
 */
#include "platform/ui/fields.h"

#include <QDate>
#include <QFocusEvent>
#include <QKeyEvent>

namespace ui {

DateField::DateField(QWidget* parent) : QLineEdit(parent) {
    // Digits only; the slashes stay where they are while the operator types.
    setInputMask(QStringLiteral("0000/00/00"));
    // The field is laid out for ten narrow digits; a Gothic font at the screen's size needs
    // a little less height to fit them.
    QFont f = font();
    f.setPointSizeF(8.25);
    setFont(f);
}

bool DateField::isCalendarDate(int ymd) {
    // The range test rejects 0 and short numbers before QDate is asked. For example, 20230229
    // splits into 2023, 2 and 29, and QDate rejects that date.
    return ymd >= 10000101 && ymd <= 99991231 &&
           QDate(ymd / 10000, ymd / 100 % 100, ymd % 100).isValid();
}

void DateField::show(int ymd) {
    setText(QStringLiteral("%1/%2/%3")
                .arg(ymd / 10000, 4, 10, QChar(u'0'))
                .arg(ymd / 100 % 100, 2, 10, QChar(u'0'))
                .arg(ymd % 100, 2, 10, QChar(u'0')));
}

bool DateField::setDateNumber(int ymd) {
    if (!isCalendarDate(ymd)) return false;
    show(ymd);
    if (ymd != date_) {
        date_ = ymd;
        emit dateNumberChanged();
    }
    return true;
}

void DateField::take() {
    QString digits = text();
    digits.remove(u'/');
    digits = digits.trimmed();
    // Anything other than eight characters once the slashes are gone leaves ok false, and so does
    // a non-numeric text.
    bool ok = digits.size() == 8;
    const int ymd = ok ? digits.toInt(&ok) : 0;
    if (ok && ymd == date_) return;
    if (ok && setDateNumber(ymd)) return;
    // The typed text is kept before show() overwrites it, so refused() reports what the operator
    // actually typed.
    const QString typed = text();
    show(date_);
    emit refused(typed);
}

void DateField::focusOutEvent(QFocusEvent* event) {
    take();
    QLineEdit::focusOutEvent(event);
    emit focusLost(event->reason());
}

void DateField::keyPressEvent(QKeyEvent* event) {
    // The date is taken before the base handler sees the key, so date_ is already current when
    // QLineEdit handles Return.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) take();
    QLineEdit::keyPressEvent(event);
}

NumberField::NumberField(QWidget* parent) : QSpinBox(parent) {
    setRange(-9999, 9999);
    setGroupSeparatorShown(false);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
}

QString NumberField::textFromValue(int value) const {
    return value == 0 ? QString() : QString::number(value);
}

int NumberField::valueFromText(const QString& text) const {
    return text.trimmed().toInt();
}

QValidator::State NumberField::validate(QString& text, int&) const {
    const QString t = text.trimmed();
    if (t.isEmpty()) return QValidator::Acceptable;  // "####" shows 0 as nothing
    if (t == QStringLiteral("-")) return QValidator::Intermediate;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok || t.startsWith(u'+')) return QValidator::Invalid;
    return (v >= -9999 && v <= 9999) ? QValidator::Acceptable : QValidator::Invalid;
}

}  // namespace ui
