/*
 * Matches shell-style patterns against UTF-8 names one code point at a time. globMatch and
 * patternSelects turn both pattern and text into code-point vectors with codePoints, then pass
 * them to match. match scans left to right and keeps one backtracking point, the last '*'; it
 * hands bracket sets to matchSet and runs every compared character through fold when case is
 * ignored. patternSelects also tries each leading folder of the path, so a pattern naming a folder
 * selects everything below it.
 */
#include "platform/lha/name_match.h"

#include <cstdint>
#include <vector>

namespace lha {
namespace {

// Code points of `s`; a byte that does not start valid UTF-8 stands for itself.
std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A continuation byte (0x80 to 0xBF) gets n = 0, fails `ok`, and is kept as a lone byte.
        // Example: "é" is C3 A9, so n = 2 and cp = (0x03 << 6) | 0x29 = 0xE9.
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        bool ok = n > 0 && i + n <= s.size();
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        // On a truncated or broken sequence only the lead byte is consumed, so the bytes after it
        // are decoded again on their own.
        if (!ok) {
            out.push_back(0xDC00 + c);  // a lone byte, kept apart from any real character
            ++i;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

char32_t fold(char32_t c, bool on) {
    if (!on) return c;
    // The full-width capitals lie 32 below their lower-case forms, just as in ASCII.
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // Ａ-Ｚ
    return c;
}

// Matches the set starting after '[' at p[i]; sets `next` after its ']'. A '[' without a
// closing ']' is taken as the character itself (`next` = 0).
bool matchSet(const std::vector<char32_t>& p, std::size_t i, char32_t c, bool foldCase,
              std::size_t& next) {
    std::size_t k = i;
    const bool negate = k < p.size() && (p[k] == '!' || p[k] == '^');
    if (negate) ++k;
    bool found = false, first = true;
    // `first` lets a ']' right after '[' or '!' be a member of the set instead of its end, as in
    // "[]a]".
    for (; k < p.size() && (p[k] != ']' || first); first = false) {
        char32_t lo = p[k] == '\\' && k + 1 < p.size() ? p[++k] : p[k];
        ++k;
        char32_t hi = lo;
        if (k + 1 < p.size() && p[k] == '-' && p[k + 1] != ']') {
            hi = p[k + 1] == '\\' && k + 2 < p.size() ? p[k + 2] : p[k + 1];
            k += p[k + 1] == '\\' ? 3 : 2;
        }
        const char32_t f = fold(c, foldCase);
        // Both the raw and the folded values are compared, so the characters between a range's
        // ends still match when folding is on.
        if ((c >= lo && c <= hi) || (f >= fold(lo, foldCase) && f <= fold(hi, foldCase)))
            found = true;
    }
    if (k >= p.size()) {
        next = 0;
        return false;
    }
    next = k + 1;
    return found != negate;
}

bool match(const std::vector<char32_t>& p, const std::vector<char32_t>& t, bool foldCase) {
    // starP is the last '*' seen and starT the text position where its run currently ends. On a
    // mismatch the star takes one more character. Example: "*b" against "ab": 'b' fails on 'a',
    // the star takes 'a', 'b' matches, and pi reaches the end, so the result is true.
    std::size_t pi = 0, ti = 0, starP = SIZE_MAX, starT = 0;
    while (ti < t.size()) {
        bool step = false;
        std::size_t nextP = pi + 1;
        if (pi < p.size()) {
            const char32_t pc = p[pi];
            if (pc == '*') {
                starP = pi++;
                starT = ti;
                continue;
            }
            if (pc == '?') {
                step = true;
            } else if (pc == '[') {
                std::size_t after = 0;
                step = matchSet(p, pi + 1, t[ti], foldCase, after);
                // after == 0 means no closing ']': the '[' is compared as a plain character and
                // nextP stays pi + 1.
                if (after == 0)
                    step = fold(t[ti], foldCase) == '[';
                else
                    nextP = after;
            } else {
                char32_t lit = pc;
                // A trailing backslash has nothing to escape and is matched as itself.
                if (pc == '\\' && pi + 1 < p.size()) lit = p[pi + 1], nextP = pi + 2;
                step = fold(lit, foldCase) == fold(t[ti], foldCase);
            }
        }
        if (step) {
            pi = nextP;
            ++ti;
        } else if (starP != SIZE_MAX) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view text, bool foldCase) {
    return match(codePoints(pattern), codePoints(text), foldCase);
}

bool patternSelects(std::string_view pattern, std::string_view path, bool foldCase) {
    const auto p = codePoints(pattern);
    if (match(p, codePoints(path), foldCase)) return true;
    // Each prefix ends just before a '/': "2024/B03/a.pdf" is also tried as "2024" and as
    // "2024/B03".
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1))
        if (match(p, codePoints(path.substr(0, slash)), foldCase)) return true;
    return false;
}

}  // namespace lha
