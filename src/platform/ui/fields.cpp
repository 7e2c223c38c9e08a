#include "platform/ui/fields.h"

namespace ui {

DateField::DateField(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    // Eight-digit date numbers only: years 1000 to 9999.
    setDateRange(QDate(1000, 1, 1), QDate(9999, 12, 31));
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The field is laid out for ten narrow digits; a Gothic font at the screen's size needs
    // a little less height to fit them.
    QFont f = font();
    f.setPointSizeF(8.25);
    setFont(f);
    connect(this, &QDateEdit::dateChanged, this, [this] { emit dateNumberChanged(); });
}

bool DateField::isCalendarDate(int ymd) {
    return ymd >= 10000101 && ymd <= 99991231 &&
           QDate(ymd / 10000, ymd / 100 % 100, ymd % 100).isValid();
}

int DateField::dateNumber() const {
    const QDate d = date();
    return d.isValid() ? d.year() * 10000 + d.month() * 100 + d.day() : 0;
}

bool DateField::setDateNumber(int ymd) {
    if (!isCalendarDate(ymd)) return false;
    setDate(QDate(ymd / 10000, ymd / 100 % 100, ymd % 100));
    return true;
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
