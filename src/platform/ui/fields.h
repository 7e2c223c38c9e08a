#pragma once
// The date field and the number field of the screen.

#include <QLineEdit>
#include <QSpinBox>

namespace ui {

// Shows a date as yyyy/mm/dd and gives and takes it as the number yyyymmdd.
//
// The operator types the eight digits freely (the slashes stand in place); what was typed
// is taken when the field loses the focus or Return is pressed. A text that is no calendar
// date (2023/02/30, 2023/13/45, a half-typed date) is never turned into some other date:
// the field shows its last date again and reports the text through refused().
class DateField : public QLineEdit {
    Q_OBJECT
  public:
    explicit DateField(QWidget* parent = nullptr);

    // The field's date as yyyymmdd (the last one taken).
    int dateNumber() const { return date_; }
    // Refuses a number that is no calendar date (20230229, 20231301, 0): the field keeps
    // its value and false is returned.
    bool setDateNumber(int ymd);

    static bool isCalendarDate(int ymd);

  signals:
    // The date number changed, by the operator or by setDateNumber.
    void dateNumberChanged();
    // The operator typed `typed`, which is no date; the field kept its date.
    void refused(const QString& typed);
    // The field lost the focus (after what was typed was taken or refused).
    void focusLost(Qt::FocusReason reason);

  protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void take();
    void show(int ymd);
    int date_ = 0;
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
