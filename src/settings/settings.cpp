#include "settings/settings.h"

#include <functional>

namespace settings {
namespace {

// A folder setting as the program uses it: absolute (a relative one is taken below the
// program's folder, never looked up from wherever the program runs) and ending with one
// separator (without it, names joined to it would land in a sibling folder).
QString asFolder(QString value, const QString& programFolder) {
    if (!value.startsWith(u'/')) value = programFolder + u'/' + value;
    while (value.endsWith(u'/')) value.chop(1);
    return value + u'/';
}

// A file setting: absolute, a relative one taken below the program's folder.
QString asFile(const QString& value, const QString& programFolder) {
    return value.startsWith(u'/') ? value : programFolder + u'/' + value;
}

struct KeyRow {
    const char* key;
    QString Settings::*field;
    bool folder;
    // The default, computed from what has been read so far and the base folder.
    std::function<QString(const Settings&, const QString& base)> defaultValue;
};

QString readText(const store::SettingsStore& store, const QString& app, const char* key,
                 const QString& def) {
    return QString::fromStdString(store.read(app.toStdString(), "DIR", key, def.toStdString()));
}

}  // namespace

Settings Set_Load(const store::SettingsStore& store, const QString& programFolder) {
    const QString sep = separator();
    Settings s;
    s.SettingsApp =
        readText(store, QStringLiteral("KALVO"), "FendralM", QStringLiteral("FendralM"));
    s.AppPath = readText(store, s.SettingsApp, "AppPath", programFolder + sep);
    const bool appPathIsHere =
        s.AppPath == QStringLiteral("\\") || s.AppPath == QStringLiteral("/");
    // An empty folder setting takes its default; "\" alone keeps its meaning (here).
    if (s.AppPath.isEmpty()) s.AppPath = programFolder + sep;
    if (!appPathIsHere) s.AppPath = asFolder(s.AppPath, programFolder);
    const QString base = appPathIsHere ? programFolder + sep : s.AppPath;

    // The order matters: HenDB3 defaults to a file in SysDir as read just before.
    static const KeyRow rows[] = {
        {"SysDir", &Settings::SysDir, true,
         [](const Settings&, const QString& b) { return b + "SYSTEM/"; }},
        {"HenDir", &Settings::HenDir, true,
         [](const Settings&, const QString& b) { return b + "DATA/"; }},
        {"HenDB", &Settings::HenDB, false,
         [](const Settings&, const QString& b) { return b + "DATA/ZNpdf.mdb"; }},
        {"HenDB2", &Settings::HenDB2, false,
         [](const Settings&, const QString& b) { return b + "DATA/ZNpdfLog.mdb"; }},
        {"HenDB3", &Settings::HenDB3, false,
         [](const Settings& r, const QString&) { return r.SysDir + "ZNPass.mdb"; }},
        {"HenDB4", &Settings::HenDB4, false,
         [](const Settings&, const QString& b) { return b + "DATA/ZNpdfBun.mdb"; }},
        {"PdfDir", &Settings::PdfDir, true,
         [](const Settings&, const QString& b) { return b + "PDF/"; }},
    };
    for (const auto& row : rows) {
        const QString fallback = row.defaultValue(s, base);
        QString value = readText(store, s.SettingsApp, row.key, fallback);
        if (value.isEmpty()) value = fallback;  // an empty setting takes its default
        s.*row.field = row.folder ? asFolder(value, programFolder) : asFile(value, programFolder);
    }
    return s;
}

}  // namespace settings
