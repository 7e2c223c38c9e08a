/*
 * Filters a command line down to the program's own arguments and predicts a missing display.
 * withoutWindowSystemOptions drops Qt's option names, with one or two dashes, together with their
 * values. noDisplayReason picks the platform from -platform or QT_QPA_PLATFORM. It reports a
 * reason only when that platform is X11 or Wayland and no display is named or set.
 */
#include "platform/ui/window_system_options.h"

namespace ui {
namespace {

// Those that take the next argument as their value.
const QStringList kWithValue = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("title"),           QStringLiteral("name"),
    QStringLiteral("visual"),          QStringLiteral("style"),
    QStringLiteral("stylesheet"),
};
// Options taking no value; a flag written with "=value", such as "-sync=1", is not matched and
// stays.
const QStringList kFlags = {
    QStringLiteral("reverse"), QStringLiteral("nograb"),      QStringLiteral("dograb"),
    QStringLiteral("sync"),    QStringLiteral("widgetcount"), QStringLiteral("testability"),
};

}  // namespace

QStringList withoutWindowSystemOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // The program name, plain words, "-" and "--" are kept; "--" does not end the scan, so
        // options after it are still dropped.
        if (i == 0 || !a.startsWith(u'-') || a == QStringLiteral("-") ||
            a == QStringLiteral("--")) {
            kept << a;
            continue;
        }
        // Example: "--style=fusion" gives word "style=fusion" and name "style"; "-reverse" gives
        // name "reverse".
        const QString word = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
        const QString name = word.section(u'=', 0, 0);
        if (kFlags.contains(name) && !word.contains(u'=')) continue;
        if (kWithValue.contains(name)) {
            if (!word.contains(u'=')) {
                // "-style fusion" drops both arguments; a trailing "-style" with nothing after it
                // is dropped alone.
                if (i + 1 < arguments.size()) ++i;  // its value
                continue;
            }
            // Only these are also taken in the "-name=value" form.
            if (name == QStringLiteral("style") || name == QStringLiteral("stylesheet")) continue;
        }
        kept << a;
    }
    return kept;
}

std::optional<QString> noDisplayReason(const QStringList& arguments) {
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        const QString name = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
        if (!a.startsWith(u'-')) continue;
        // A -display with an argument after it names a display, so no reason is given whatever the
        // platform.
        if (name == QStringLiteral("display") && i + 1 < arguments.size()) return std::nullopt;
        // A later -platform overrides an earlier one and the environment variable.
        if (name == QStringLiteral("platform") && i + 1 < arguments.size())
            platform = arguments.at(i + 1);
    }
    // "wayland;xcb" lists platforms to try in turn, "xcb:option" carries options.
    const QString first = platform.section(u';', 0, 0).section(u':', 0, 0).trimmed();
    // An empty name means the default platform, counted as needing a display. Example:
    // "wayland-egl;xcb" gives "wayland-egl", which starts with "wayland".
    const bool needsDisplay = first.isEmpty() || first == QStringLiteral("xcb") ||
                              first.startsWith(QStringLiteral("wayland"));
    if (!needsDisplay || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    return QStringLiteral(
        "no display to open the window on (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set)");
}

}  // namespace ui
