#include "core/workspace/completion_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/model/unicode_text.h"

namespace quarn::completion {
namespace {

bool isASCII(std::string_view text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The scalar at byte i (U+FFFD for a bad sequence), advancing i.
UChar32 nextScalar(std::string_view text, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c < 0 ? 0xFFFD : c;
}

}  // namespace

char32_t nextScalar(std::string_view text, std::size_t& i) {
    auto at = static_cast<int32_t>(i);
    const UChar32 c = nextScalar(text, at);
    i = static_cast<std::size_t>(at);
    return static_cast<char32_t>(c);
}

std::string_view firstScalar(std::string_view text) {
    if (text.empty()) return text;
    std::size_t i = 0;
    nextScalar(text, i);
    return text.substr(0, i);
}

std::string upper(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        return out;
    }
    std::string out;
    unicode(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

void lowerInto(std::string_view text, std::string& out) {
    if (isASCII(text)) {
        out.assign(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        return;
    }
    out = lowercased(text);
}

std::string lower(std::string_view text) {
    std::string out;
    lowerInto(text, out);
    return out;
}

std::int64_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        // In ASCII only CR LF forms a cluster of two.
        std::int64_t n = static_cast<std::int64_t>(text.size());
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') --n;
        return n;
    }
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    icu::UnicodeString u = unicode(text);
    if (!it) return u.countChar32();
    it->setText(u);
    std::int64_t n = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
    return n;
}

bool startsNumeric(std::string_view text) {
    if (text.empty()) return false;
    int32_t i = 0;
    return u_getNumericValue(nextScalar(text, i)) != U_NO_NUMERIC_VALUE;
}

bool isBareIdentifierShape(std::string_view text) {
    if (text.empty() || startsNumeric(text)) return false;
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (byte < 0x80) {
            ++i;
            if (!((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                  byte == '$' || byte == '_'))
                return false;
            continue;
        }
        const UChar32 c = nextScalar(text, i);
        if (!(U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))) return false;
    }
    return true;
}

}  // namespace quarn::completion
