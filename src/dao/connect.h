#pragma once
// Connect texts of the data access layer: "KEY=value" segments separated by ";".
// Pure text functions (Qt Core only), shared by the layer and its fuzzer.

#include <QString>

#include <array>

namespace dao {

// The four values a connect text can carry; each empty when absent.
struct ConnectParts {
    QString dsn, uid, pwd, database;
};

// Splits `text` into at most six tokens separated by `separator`. Leading and trailing
// spaces of the text and leading spaces of every later token are dropped; a token that
// begins with a double quote runs to the next quote followed by the separator and keeps
// its quotes. A trailing separator yields a final empty token; text after the sixth
// token is dropped. Every entry of `out` is set (empty past the count). Returns the
// number of tokens (at least 1).
[[nodiscard]] short SplitQuoted(std::array<QString, 6>& out, const QString& text,
                                const QString& separator);

// Reads the DSN=, UID=, PWD= and DATABASE= segments (keys exact and case-sensitive, the
// "=" part of the key; the first "=" of a segment ends its key). A later segment with the
// same key wins; unknown keys and segments without "=" are ignored. Values keep their
// inner and trailing spaces.
[[nodiscard]] ConnectParts ParseConnect(const QString& connect);

// True when `path` names a file without any folder (no ":", "\" or "/"): such a name is
// taken relative to the application folder.
[[nodiscard]] bool isBareName(const QString& path);

}  // namespace dao
