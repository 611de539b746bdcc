#pragma once
// UTF-8 checks for bytes that come from outside (child output, keychain data, server text).
#include <string>
#include <string_view>

namespace quarn::platform {

bool isValidUTF8(std::string_view bytes);
// The bytes with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string repairUTF8(std::string_view bytes);

}  // namespace quarn::platform
