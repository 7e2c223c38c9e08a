#include "settings/settings.h"

#include <cstring>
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

// What the store takes as an application name (a plain file name).
bool isApplicationName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\');
}

QString fileName(const std::filesystem::path& file) {
    return QString::fromStdString(file.string());
}

QString faultText(const store::Problem& p) {
    using K = store::Problem::Kind;
    const QString file = QStringLiteral("設定ファイル ") + fileName(p.file);
    switch (p.kind) {
        case K::None:
            return {};
        case K::NoUserFolder:
            return QStringLiteral(
                "設定の場所が分かりません: 環境変数 XDG_CONFIG_HOME も HOME "
                "も設定されていません。");
        case K::Unreadable:
            return file + QStringLiteral(" を読めません: ") +
                   QString::fromLocal8Bit(std::strerror(p.err));
        case K::TooBig:
            return file +
                   QStringLiteral(" が大きすぎます (%1 バイト、設定ファイルは %2 バイトまで)。")
                       .arg(p.bytes)
                       .arg(store::SettingsStore::kMaxFileBytes);
        case K::BadEncoding:
            return file + QStringLiteral(
                              " の文字コードが分かりません (UTF-8、CP932、BOM 付き UTF-16 の"
                              "どれでもありません)。");
        case K::BadValue:
            return file + QStringLiteral(" の %1 行目 (%2) の値に制御文字が含まれています。")
                              .arg(p.line)
                              .arg(QString::fromStdString(p.key));
    }
    return {};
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
    s.fault = faultText(store.problem());
    if (s.fault.isEmpty() && !isApplicationName(s.SettingsApp))
        s.fault = QStringLiteral("設定ファイル ") +
                  fileName(store.sourceOf("KALVO", "DIR", "FendralM")) +
                  QStringLiteral(" の FendralM の値 \"%1\" はアプリケーション名ではありません。")
                      .arg(s.SettingsApp);
    return s;
}

}  // namespace settings
