/*
 * Starts a program detached through Qt's QProcess, without waiting for it.
 */
#include "platform/process/launcher.h"

#include <QProcess>

namespace process {

bool startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

}  // namespace process
