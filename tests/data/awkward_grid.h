#pragma once
// A result grid holding every awkward value the exports must carry: separators, quotes, line
// breaks of each kind, backslashes, LIKE wildcards, markup, escapes spreadsheets decode, control
// characters, combining marks and emoji, numbers a spreadsheet would read or round, NULL and the
// empty text, and a binary column given as hexadecimal digits.
#include <string>
#include <vector>

#include "core/data/exporter.h"

namespace quarn::test {

inline std::vector<std::string> awkwardColumns() {
    return {"id", " label", "odd`name", "text", "number", "blob"};
}
inline constexpr std::int64_t awkwardBinaryColumn = 5;

inline std::vector<GridRow> awkwardRows() {
    using namespace std::string_literals;
    return {
        {"1", "plain", "a,b", "comma, \"quote\"", "42", "89504E470D0A1A0A"},
        {"2", "line\nfeed", "cr\rreturn", "crlf\r\nend", "-0.5", std::nullopt},
        {"3", "tab\there", "back\\slash", "it's", "0", "00FF"},
        {"4", std::nullopt, "", "pipe | bar", "3.1415926535", ""},
        {"5", "50% off_sale", "\\%_ mix", "emoji \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD e\xCC\x81", "007", "abc"},
        {"6", "markup <t>&amp;</t>", "_x000D_ literal", "nul\0 and \v gone"s, "1e5", "1F8B08"},
        {"7", "+1", "1,000", "  edge blanks  ", "1234567890123456", std::nullopt},
        {"8", "\x1A ctrl-z", "slash / and \xE2\x80\x94 dash", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D rtl",
         "123456789012345.5", "00"},
    };
}

inline Exporter awkwardExporter(bool header = true) {
    return Exporter{awkwardColumns(), awkwardRows(), header, "quarn_grid",
                    "awkward",        {0},           3,      {awkwardBinaryColumn}};
}

}  // namespace quarn::test
