#pragma once
// Modal message boxes by Windows style value, with Japanese button texts whatever the
// desktop theme or LANG, returning the Windows answer codes.

#include <QString>

class QMessageBox;
class QWidget;

namespace ui {

// Builds the box for `style` (buttons 0–6, icon 16/32/48/64, default button 256/512) with
// its buttons in Windows order; the caller shows it. Each button carries its answer code
// in the property "answer". Escape (and the window's close) answers Cancel where the box
// has one, OK on an OK-only box, and nothing otherwise.
QMessageBox* buildMessageBox(QWidget* parent, const QString& text, int style, const QString& title);

// Shows the box modally and returns the answer code.
int showMessageBox(QWidget* parent, const QString& text, int style, const QString& title);

// The answer code of the box's clicked button (0 if none).
int answerOf(const QMessageBox& box);

}  // namespace ui
