#include "settings/file_times.h"

#include <optional>

namespace settings {
namespace {

// A whole number as the product's integer conversion reads it: blanks around it, an
// optional sign, digits, within the 16-bit range. Anything else does not convert.
std::optional<int> toInt16(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok || v < -32768 || v > 32767) return std::nullopt;
    return v;
}

QString lastWriteText(files::FileAttr* fileAttr, const QString& path) {
    if (!fileAttr) return {};
    fileAttr->setFileName(path.toStdString());
    return QString::fromStdString(fileAttr->lastWriteTime());
}

// A date part formatted with `width` digits; a part that is no number stays as it is.
QString padded(const QString& part, int width) {
    bool ok = false;
    const long v = part.trimmed().toLong(&ok);
    return ok ? QStringLiteral("%1").arg(v, width, 10, QChar(u'0')) : part;
}

}  // namespace

QString dateFromTimeText(const QString& s) {
    const QString none = QStringLiteral("00000000");
    if (s.isEmpty()) return none;
    const qsizetype a = s.indexOf(u'年');
    const qsizetype b = s.indexOf(u'月');
    const qsizetype c = s.indexOf(u'日');
    if (a <= 0 || b < 0 || c < 0 || b <= a || c <= b) return none;
    const QString y = s.left(a);
    const QString m = s.mid(a + 1, b - a - 1);
    const QString d = s.mid(b + 1, c - b - 1);
    return padded(y, 4) + padded(m, 2) + padded(d, 2);
}

std::int16_t timeFromTimeText(const QString& s) {
    if (s.isEmpty()) return 0;
    // The time of day is at the end: the hours before the first colon of the last eight
    // characters, the minutes between that colon and the next.
    QString t = s.size() > 8 ? s.right(8) : s;
    t = t.leftJustified(8, u' ');
    const qsizetype p = t.indexOf(u':');
    if (p < 0) return 0;
    const int hours = toInt16(t.left(p)).value_or(0);
    const qsizetype q = t.indexOf(u':', p + 1);
    const int minutes = q < 0 ? 0 : toInt16(t.mid(p + 1, q - p - 1)).value_or(0);
    const int v = hours * 100 + minutes;
    return static_cast<std::int16_t>(v >= -32768 && v <= 32767 ? v : 0);
}

QString Dt_FileDate(files::FileAttr* fileAttr, const QString& path, const QString& kind) {
    Q_UNUSED(kind);  // "L", the last-write time, is the only kind
    return dateFromTimeText(lastWriteText(fileAttr, path));
}

std::int16_t Dt_FileTime(files::FileAttr* fileAttr, const QString& path) {
    return timeFromTimeText(lastWriteText(fileAttr, path));
}

}  // namespace settings
