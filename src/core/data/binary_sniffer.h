#pragma once
// Names the content of a binary cell from the first bytes of its "0x…" rendering ("PNG image",
// "gzip data", …). Pure functions over a constant table, safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::BinarySniffer {

// None when the text does not start with "0x"; "Binary data" when no known signature matches.
std::optional<std::string> describe(std::string_view hexValue);

}  // namespace quarn::BinarySniffer
