#pragma once
// Unicode text operations of the records, through ICU: locale-independent lower-casing, and
// trimming of white space and line breaks.
#include <string>
#include <string_view>

namespace quarn {

// Full Unicode lower-case mapping of UTF-8 text, independent of the user's locale.
// Ill-formed UTF-8 comes back with U+FFFD in place of the bad bytes.
std::string lowercased(std::string_view text);

// Unicode White_Space (blanks of every script, tabs, line and paragraph breaks, NEL).
bool isWhitespaceOrNewline(char32_t c);
// The text without white space and line breaks at either end. Ill-formed UTF-8 is repaired as above.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace quarn
