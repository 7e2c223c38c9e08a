#pragma once
// The program-wide user-interface services: yielding to the window system, and the
// application's look (one Japanese font, Windows-like dialogs) and identity (its name and
// icon to the window system).

#include <QString>

class QApplication;

namespace ui {

// Processes the pending window messages (repaint and input) and returns.
void yieldToWindowSystem();

// Sets the application font explicitly (a Japanese Gothic family with fallbacks, so that
// one font renders every text whatever LANG is) and a style that lays out dialog buttons
// in Windows order without icons, whatever the desktop.
void applyLook(QApplication& app);

// Names the program to the window system so that a desktop matches its windows with the
// menu entry <desktopFile>.desktop, whose StartupWMClass is `className`: the application
// name (the X11 WM_CLASS class) becomes `className`, the desktop file name (the Wayland
// app id) `desktopFile`. Every window gets the icon `desktopFile` of the icon theme, or,
// where no theme has it (a build not installed), the same icon built into the program.
void applyIdentity(QApplication& app, const QString& className, const QString& desktopFile);

// The families of the application font, in order of preference.
QStringList fontFamilies();

}  // namespace ui
