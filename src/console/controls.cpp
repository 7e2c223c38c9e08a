#include "console/controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace console {

void CheckBox::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    QCheckBox::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint())) emit mouseUp(button);
}

void CheckBox::keyReleaseEvent(QKeyEvent* event) {
    const bool space = event->key() == Qt::Key_Space && !event->isAutoRepeat();
    const bool wasDown = isDown();
    QCheckBox::keyReleaseEvent(event);
    // The keyboard's click: the tick has changed, as after a left button's release.
    if (space && wasDown) emit mouseUp(Qt::LeftButton);
}

void CheckBox::paintEvent(QPaintEvent*) {
    // The indicator as the style draws it, the caption word-wrapped beside it: a long
    // caption is laid out on several lines instead of being cut at the box's edge.
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString caption = opt.text;
    opt.text.clear();
    p.drawControl(QStyle::CE_CheckBox, opt);
    const QRect textRect = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
               caption);
}

void OptionButton::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    QRadioButton::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint())) emit mouseUp(button);
}

}  // namespace console
