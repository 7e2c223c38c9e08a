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
    // Not a setting: why the settings could not be read as stored, naming the settings
    // file (or the environment variables when there is no folder of the user's); empty
    // when they could. A caller must not work with a record that has one.
    QString fault;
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
// A file that cannot be read, is too big, is in no known encoding or holds a control
// character in a value, and an application name under "KALVO" that is no plain name, set
// `fault`; the values are then the defaults as far as they go.
[[nodiscard]] Settings Set_Load(const store::SettingsStore& store, const QString& programFolder);

}  // namespace settings
