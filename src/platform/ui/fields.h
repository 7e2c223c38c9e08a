#pragma once
// The date field and the number field of the screen.

#include <QDateEdit>
#include <QSpinBox>

namespace ui {

// Shows a date as yyyy/mm/dd and gives and takes it as the number yyyymmdd.
class DateField : public QDateEdit {
    Q_OBJECT
  public:
    explicit DateField(QWidget* parent = nullptr);

    int dateNumber() const;
    // Refuses a number that is no calendar date (20230229, 20231301, 0): the field keeps
    // its value and false is returned.
    bool setDateNumber(int ymd);

    static bool isCalendarDate(int ymd);

  signals:
    // The date number changed, by the operator or by setDateNumber.
    void dateNumberChanged();
};

// A four-digit number, -9999..9999, shown with the display format "####" (no leading
// zeros; 0 shows as an empty text).
class NumberField : public QSpinBox {
    Q_OBJECT
  public:
    explicit NumberField(QWidget* parent = nullptr);

    // The field's text as displayed.
    QString displayText() const { return textFromValue(value()); }

  protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};

}  // namespace ui
