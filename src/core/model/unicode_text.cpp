/*
 * Lower-cases, compares and trims UTF-8 text by converting it to ICU's UTF-16 strings and back.
 * Comparison avoids that conversion when the bytes are identical or both texts are pure ASCII.
 */
#include "core/model/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quarn {

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps "I" mapping to "i" even where the user's language, such as Turkish,
    // has other rules.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto ascii = [](std::string_view t) {
        for (unsigned char c : t)
            if (c >= 0x80) return false;
        return true;
    };
    // Both must be ASCII, since a non-ASCII letter can fold to an ASCII one: the Kelvin sign
    // U+212A equals "k". Unequal lengths settle the matter only here; under full folding "ß"
    // equals "ss".
    if (ascii(a) && ascii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
            if (x != y) return false;
        }
        return true;
    }
    icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

bool isWhitespaceOrNewline(char32_t c) {
    // The no-break space U+00A0 counts, the zero-width space U+200B does not.
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t b = 0, e = u.length();
    while (b < e && isWhitespaceOrNewline(static_cast<char32_t>(u.char32At(b)))) b += U16_LENGTH(u.char32At(b));
    // Steps back by whole code points so that a surrogate pair is not split. Stopping at b makes
    // all-blank text come out empty.
    while (e > b) {
        const int32_t prev = u.moveIndex32(e, -1);
        if (!isWhitespaceOrNewline(static_cast<char32_t>(u.char32At(prev)))) break;
        e = prev;
    }
    std::string out;
    // The temporary substring shares u's buffer, so it is converted while u is still alive.
    u.tempSubStringBetween(b, e).toUTF8String(out);
    return out;
}

}  // namespace quarn
