#include "core/model/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quarn {

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isWhitespaceOrNewline(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t b = 0, e = u.length();
    while (b < e && isWhitespaceOrNewline(static_cast<char32_t>(u.char32At(b)))) b += U16_LENGTH(u.char32At(b));
    while (e > b) {
        const int32_t prev = u.moveIndex32(e, -1);
        if (!isWhitespaceOrNewline(static_cast<char32_t>(u.char32At(prev)))) break;
        e = prev;
    }
    std::string out;
    u.tempSubStringBetween(b, e).toUTF8String(out);
    return out;
}

}  // namespace quarn
