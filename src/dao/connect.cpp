#include "dao/connect.h"

namespace dao {
namespace {

// Only the blank counts as a space here; tabs and ideographic spaces are text.
QString trimLeft(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    return s.mid(i);
}

QString trimRight(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == u' ') --n;
    return s.left(n);
}

}  // namespace

short SplitQuoted(std::array<QString, 6>& out, const QString& text, const QString& separator) {
    for (QString& token : out) token.clear();
    QString rest = trimLeft(trimRight(text));
    short count = 0;
    while (count < static_cast<short>(out.size())) {
        const bool quoted = rest.startsWith(u'"');
        const QString delimiter = quoted ? QStringLiteral("\"") + separator : separator;
        const qsizetype at = rest.indexOf(delimiter, quoted ? 1 : 0);
        if (at < 0 || delimiter.isEmpty()) {
            // An empty separator can never be found: the rest is the last token.
            out[static_cast<size_t>(count++)] = rest;
            break;
        }
        // A quoted token keeps its closing quote; the separator itself is dropped.
        const qsizetype tokenLength = quoted ? at + 1 : at;
        out[static_cast<size_t>(count++)] = rest.left(tokenLength);
        rest = trimLeft(rest.mid(at + delimiter.size()));
    }
    return count;
}

ConnectParts ParseConnect(const QString& connect) {
    ConnectParts parts;
    std::array<QString, 6> tokens;
    const short count = SplitQuoted(tokens, connect, QStringLiteral(";"));
    for (short i = 0; i < count; ++i) {
        const QString& token = tokens[static_cast<size_t>(i)];
        const qsizetype eq = token.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = token.left(eq + 1);
        const QString value = token.mid(eq + 1);
        if (key == QLatin1String("DSN="))
            parts.dsn = value;
        else if (key == QLatin1String("UID="))
            parts.uid = value;
        else if (key == QLatin1String("PWD="))
            parts.pwd = value;
        else if (key == QLatin1String("DATABASE="))
            parts.database = value;
    }
    return parts;
}

bool isBareName(const QString& path) {
    return !path.contains(u':') && !path.contains(u'\\') && !path.contains(u'/');
}

}  // namespace dao
