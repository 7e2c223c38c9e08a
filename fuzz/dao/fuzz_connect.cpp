// Feeds arbitrary bytes to the connect-text parser as a connect text, and to the
// splitter with the first byte as separator. Checks the invariants callers rely on.

#include "dao/connect.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const dao::ConnectParts parts = dao::ParseConnect(text);
    // A value is always part of the text it came from.
    if (!text.contains(parts.database) || !text.contains(parts.dsn)) std::abort();

    if (size > 0) {
        std::array<QString, 6> tokens;
        const QString separator = QString::fromLatin1(reinterpret_cast<const char*>(data), 1);
        const short n = dao::SplitQuoted(tokens, text.mid(1), separator);
        if (n < 1 || n > 6) std::abort();
        for (short i = n; i < 6; ++i)
            if (!tokens[static_cast<size_t>(i)].isEmpty()) std::abort();
    }
    return 0;
}
