/*
 * Installs the program's look and identity on an application object and wraps the event pump.
 * applyLook sets one font with a list of fallback families and a Fusion-based proxy style.
 * applyIdentity sets the name, the desktop file name, and an icon taken from the theme or from
 * built-in resources.
 */
#include "platform/ui/runtime.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QProxyStyle>

namespace ui {
namespace {

// Dialog buttons in Windows order and without stock icons, whatever the desktop theme.
class WindowsLikeStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        // Returning 0 selects the layout named in the trailing comment.
        if (hint == SH_DialogButtonLayout) return 0;  // QDialogButtonBox::WinLayout
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

}  // namespace

void yieldToWindowSystem() {
    QCoreApplication::processEvents();
}

QStringList fontFamilies() {
    return {QStringLiteral("IPAexGothic"), QStringLiteral("IPAPGothic"),
            QStringLiteral("MS PGothic"), QStringLiteral("Noto Sans CJK JP")};
}

void applyLook(QApplication& app) {
    QFont font;
    font.setFamilies(fontFamilies());
    font.setPointSize(9);
    app.setFont(font);
    app.setStyle(new WindowsLikeStyle(QStringLiteral("Fusion")));
}

void applyIdentity(QApplication& app, const QString& className, const QString& desktopFile) {
    QApplication::setApplicationName(className);
    QApplication::setDesktopFileName(desktopFile);
    QIcon builtIn;
    // Each size is added as its own file, so a bitmap of each size is available instead of one
    // scaled image.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/tarnwick/icons/tarnwick-%1.png").arg(size),
                        QSize(size, size));
    app.setWindowIcon(QIcon::fromTheme(desktopFile, builtIn));
}

}  // namespace ui
