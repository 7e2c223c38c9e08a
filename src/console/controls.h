#pragma once
// Small control classes of the screen: buttons and boxes that report the release of a
// mouse button after the click has had its effect, and a check box whose caption wraps.

#include <QCheckBox>
#include <QRadioButton>

namespace console {

// A check box that signals mouseUp for every mouse button released over it, after a
// left click has already changed its tick, and for the Space key's release, which ticks
// it as a left click does. Its caption wraps within the box.
class CheckBox : public QCheckBox {
    Q_OBJECT
  public:
    using QCheckBox::QCheckBox;
  signals:
    void mouseUp(Qt::MouseButton button);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// An option button that signals mouseUp for every mouse button released over it, also
// when it is already selected.
class OptionButton : public QRadioButton {
    Q_OBJECT
  public:
    using QRadioButton::QRadioButton;
  signals:
    void mouseUp(Qt::MouseButton button);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace console
