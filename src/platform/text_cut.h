#pragma once
// Cutting and measuring text as people and spreadsheets count it, through ICU: user-perceived
// characters (extended grapheme clusters), prefixes that end on a character boundary, and blanks.
// Ill-formed UTF-8 is read with U+FFFD in place of each bad sequence. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::platform {

// The number of user-perceived characters.
std::size_t characterCount(std::string_view text);
// The first `count` characters (the whole text when it has fewer).
std::string characterPrefix(std::string_view text, std::size_t count);
// The longest prefix of at most `units` UTF-16 code units that ends on a character boundary.
std::string utf16Prefix(std::string_view text, std::size_t units);
// Whether the text holds only blanks (tabs and space separators, no line breaks); true when empty.
bool isBlank(std::string_view text);

}  // namespace quarn::platform
