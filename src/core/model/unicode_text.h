#pragma once
// Unicode text operations of the records, through ICU: locale-independent lower-casing,
// comparison ignoring letter case (full case folding), trimming of white space and line breaks.
#include <string>
#include <string_view>

namespace quarn {

// Full Unicode lower-case mapping of UTF-8 text, independent of the user's locale.
// Ill-formed UTF-8 comes back with U+FFFD in place of the bad bytes.
std::string lowercased(std::string_view text);

// Whether two UTF-8 texts are equal once both are case-folded (Unicode default folding).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Unicode White_Space (blanks of every script, tabs, line and paragraph breaks, NEL).
bool isWhitespaceOrNewline(char32_t c);
// The text without white space and line breaks at either end. Ill-formed UTF-8 is repaired as above.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace quarn
