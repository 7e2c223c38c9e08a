#pragma once
// Starts a program without a shell and without waiting for it.

#include <QString>
#include <QStringList>

namespace process {

// Starts `program` with `arguments` (each reaches the program as it stands: no shell
// interprets blanks, quotes or wildcards). Returns whether it was started; the program
// runs on after this one ends.
bool startDetached(const QString& program, const QStringList& arguments);

}  // namespace process
