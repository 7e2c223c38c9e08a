#pragma once
// Choosing entries by name, as an operator types them in a shell: `*` any run of characters
// ('/' included, so "*渡辺*" finds a name in any folder), `?` one character, `[...]` one of a
// set or range (`[!...]` none of them), `\` takes the next character as it is. Characters are
// UTF-8 code points, so `?` matches one Japanese character. With `foldCase` ASCII and
// full-width Latin letters match either case (a.PDF, A.pdf, ＰＤＦ, ｐｄｆ).

#include <string_view>

namespace lha {

[[nodiscard]] bool globMatch(std::string_view pattern, std::string_view text, bool foldCase);

// True when `pattern` matches the stored path `path`, or a folder `path` lies below
// ("2024/B03" selects "2024/B03/a.pdf").
[[nodiscard]] bool patternSelects(std::string_view pattern, std::string_view path, bool foldCase);

}  // namespace lha
