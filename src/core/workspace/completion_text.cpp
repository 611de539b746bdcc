/*
 * Thin wrappers over the platform's Unicode functions, plus identifier tests that walk UTF-8 one
 * scalar at a time; nextScalar moves the byte index it is given, and the walks rely on that to
 * advance.
 */
#include "core/workspace/completion_text.h"

#include "platform/unicode_text.h"

namespace quarn::completion {
char32_t nextScalar(std::string_view text, std::size_t& i) { return platform::nextCodePoint(text, i); }

// The moved index is the first scalar's length in bytes, so "éa" gives 2; the result is a view
// into the caller's text.
std::string_view firstScalar(std::string_view text) {
    if (text.empty()) return text;
    std::size_t i = 0;
    nextScalar(text, i);
    return text.substr(0, i);
}

std::string upper(std::string_view text) { return platform::uppercased(text); }

void lowerInto(std::string_view text, std::string& out) { platform::lowercaseInto(text, out); }

std::string lower(std::string_view text) { return platform::lowercased(text); }

std::int64_t graphemeCount(std::string_view text) {
    return static_cast<std::int64_t>(platform::graphemeCount(text));
}

bool startsNumeric(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    return platform::hasNumericValue(nextScalar(text, i));
}

bool isBareIdentifierShape(std::string_view text) {
    if (text.empty() || startsNumeric(text)) return false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII is settled from the byte alone, without a Unicode look-up.
        if (byte < 0x80) {
            ++i;
            if (!((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                  (byte >= '0' && byte <= '9') || byte == '$' || byte == '_'))
                return false;
            continue;
        }
        // No increment here: nextScalar has already moved `i`.
        if (!platform::isAlphanumeric(nextScalar(text, i))) return false;
    }
    return true;
}

}  // namespace quarn::completion
