/*
 * Names the likely format of a binary value, given as "0x" hex text, by comparing its first digits
 * with known signatures.
 */
#include "core/data/binary_sniffer.h"

#include <utility>

namespace quarn::BinarySniffer {

namespace {
// Prefixes must be upper case without "0x", since only the value's digits are folded.
constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
    {"89504E47", "PNG image"},    {"FFD8FF", "JPEG image"},
    {"47494638", "GIF image"},    {"52494646", "RIFF (WebP/WAV)"},
    {"25504446", "PDF document"}, {"504B0304", "ZIP archive (also .docx/.xlsx)"},
    {"1F8B", "gzip data"},        {"28B52FFD", "zstd data"},
};
}

std::optional<std::string> describe(std::string_view hexValue) {
    if (!hexValue.starts_with("0x")) return std::nullopt;
    std::string_view rest = hexValue.substr(2);
    for (const auto& [prefix, name] : kSignatures) {
        // Keeps rest[i] in range: "0x1F8" is too short for "1F8B", while "0x1f8b08" matches it.
        if (rest.size() < prefix.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < prefix.size() && match; ++i) {
            char c = rest[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            match = c == prefix[i];
        }
        if (match) return std::string(name);
    }
    // Also reached by a bare "0x".
    return std::string("Binary data");
}

}  // namespace quarn::BinarySniffer
