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
const QStringList kFlags = {
    QStringLiteral("reverse"), QStringLiteral("nograb"),      QStringLiteral("dograb"),
    QStringLiteral("sync"),    QStringLiteral("widgetcount"), QStringLiteral("testability"),
};

}  // namespace

QStringList withoutWindowSystemOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (i == 0 || !a.startsWith(u'-') || a == QStringLiteral("-") ||
            a == QStringLiteral("--")) {
            kept << a;
            continue;
        }
        const QString word = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
        const QString name = word.section(u'=', 0, 0);
        if (kFlags.contains(name) && !word.contains(u'=')) continue;
        if (kWithValue.contains(name)) {
            if (!word.contains(u'=')) {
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

}  // namespace ui
