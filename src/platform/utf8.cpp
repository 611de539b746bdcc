/*
 * Validates bytes with ICU and repairs bad ones by a round trip through UTF-16, which valid text
 * skips.
 */
#include "platform/utf8.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quarn::platform {

bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto n = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // U8_NEXT moves i past the sequence itself and makes c negative when it is ill-formed or
        // cut short, as with a lone C3 at the end.
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace quarn::platform
