#include "settings/settings.h"

#include <functional>

namespace settings {
namespace {

struct KeyRow {
    const char* key;
    QString Settings::*field;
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
    const QString base = appPathIsHere ? programFolder + sep : s.AppPath;

    // The order matters: HenDB3 defaults to a file in SysDir as read just before.
    static const KeyRow rows[] = {
        {"SysDir", &Settings::SysDir,
         [](const Settings&, const QString& b) { return b + "SYSTEM/"; }},
        {"HenDir", &Settings::HenDir,
         [](const Settings&, const QString& b) { return b + "DATA/"; }},
        {"HenDB", &Settings::HenDB,
         [](const Settings&, const QString& b) { return b + "DATA/ZNpdf.mdb"; }},
        {"HenDB2", &Settings::HenDB2,
         [](const Settings&, const QString& b) { return b + "DATA/ZNpdfLog.mdb"; }},
        {"HenDB3", &Settings::HenDB3,
         [](const Settings& r, const QString&) { return r.SysDir + "ZNPass.mdb"; }},
        {"HenDB4", &Settings::HenDB4,
         [](const Settings&, const QString& b) { return b + "DATA/ZNpdfBun.mdb"; }},
        {"PdfDir", &Settings::PdfDir, [](const Settings&, const QString& b) { return b + "PDF/"; }},
    };
    for (const auto& row : rows)
        s.*row.field = readText(store, s.SettingsApp, row.key, row.defaultValue(s, base));
    return s;
}

}  // namespace settings
