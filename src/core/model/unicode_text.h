#pragma once
// Unicode text operations of the records, through ICU: locale-independent lower-casing.
#include <string>
#include <string_view>

namespace quarn {

// Full Unicode lower-case mapping of UTF-8 text, independent of the user's locale.
// Ill-formed UTF-8 comes back with U+FFFD in place of the bad bytes.
std::string lowercased(std::string_view text);

}  // namespace quarn
