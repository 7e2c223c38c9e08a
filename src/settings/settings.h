#pragma once
// The settings record: the installation's folders and database files, read once at
// start-up from the product's per-user settings store and never written.

#include "platform/store/settings_store.h"

#include <QString>

namespace settings {

// Field names are the settings keys they come from. Folder fields are expected to end
// with a folder separator; they are used by plain concatenation.
struct Settings {
    QString SettingsApp;  // application name of the other settings (read under "KALVO")
    QString AppPath;      // folder of the product's programs
    QString SysDir;       // system folder
    QString HenDir;       // data folder; the BKUP folder is HenDir + "BKUP/"
    QString HenDB;        // main database
    QString HenDB2;       // log database
    QString HenDB3;       // password database (never copied)
    QString HenDB4;       // classification database
    QString PdfDir;       // PDF folder
};

// The platform's folder separator, used wherever the product's paths have one.
inline QChar separator() {
    return QChar(u'/');
}

// Reads the settings in their fixed order; each default is computed from the values read
// before it. `programFolder` is the folder of the running program, without a trailing
// separator. AppPath stored as a lone separator ("\" as the product writes it, or "/")
// means "the program folder": the defaults are then based on the program folder, while
// AppPath itself keeps the stored text.
[[nodiscard]] Settings Set_Load(const store::SettingsStore& store, const QString& programFolder);

}  // namespace settings
