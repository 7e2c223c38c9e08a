#pragma once
// The search by what a receipt is: date, amount, counterparty. It reads the tidied copies
// inside each year's newest database archive (BKDB<year>_No1.LZH), unpacked one at a time
// into a private temporary folder that is removed afterwards, and looks up the PDFs each
// receipt names (ファィル名１ to ４) in the same year's newest PDF archive, headers only.
//
//   領収書      日付, 仕入先名, 金額   (receipts received from suppliers)
//   発行領収書  日付, 得意先名, 金額   (receipts issued to customers)
//
// Dates are 8-digit texts compared as text, amounts integers; a range is "A..B", "A.." or
// "..B", a single value means exactly that. The counterparty matches by substring with
// full- and half-width forms and letter case folded (ＡＢＣ = ABC = abc, ｶﾞ = ガ).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace getback {

struct ReceiptQuery {
    std::optional<std::string> dateFrom, dateTo;
    std::optional<std::int64_t> amountFrom, amountTo;
    std::optional<std::string> party;
    std::optional<int> year;
    std::optional<std::filesystem::path> restoreTo;
};

// "A..B" / "A.." / "..B" / "A" into `from`/`to`; false when a bound is not of the kind.
[[nodiscard]] bool parseDateRange(const std::string& text, ReceiptQuery& q);
[[nodiscard]] bool parseAmountRange(const std::string& text, ReceiptQuery& q);

// Text with full-width ASCII made half-width, half-width katakana made full-width (with
// their sound marks joined), the ideographic space a space, and ASCII letters lower case.
[[nodiscard]] std::string foldWidth(const std::string& utf8);

// Lists each receipt found (year, table, 日付, counterparty, 金額) with its PDFs and whether
// the year's PDF archive holds them; restores those it holds below `restoreTo` when given.
// Exit status: 0 found, 1 nothing found, 4 an archive damaged or a database unreadable,
// 5/10 as a restore's.
[[nodiscard]] int findReceipts(const std::filesystem::path& bkup, const ReceiptQuery& query,
                               std::FILE* out, std::FILE* err);

}  // namespace getback
