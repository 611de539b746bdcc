// Names of binary cells from the first bytes of their "0x…" rendering.
#include "core/data/binary_sniffer.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Passes fixed cell texts to the describe function and compares the optional name it returns: a
// listed signature gives its own name, other bytes after 0x give Binary data, and a text without
// that prefix gives none.
TEST(BinarySniffer, Names) {
    struct Case {
        const char* text;
        // Empty means no name at all: 0X89504E47 has none because the prefix must be lowercase,
        // though the digits match in either case.
        std::optional<std::string> name;
    } cases[] = {
        {"0x89504E470D0A1A0A", "PNG image"},
        {"0x89504e47", "PNG image"},
        {"0X89504E47", std::nullopt},
        {"89504E47", std::nullopt},
        {"", std::nullopt},
        {"0x", "Binary data"},
        {"0x00FF", "Binary data"},
        {"0xFFD8FFE0", "JPEG image"},
        {"0x47494638", "GIF image"},
        {"0x52494646AABB", "RIFF (WebP/WAV)"},
        {"0x25504446", "PDF document"},
        {"0x504B0304", "ZIP archive (also .docx/.xlsx)"},
        {"0x1F8B08", "gzip data"},
        {"0x28b52ffd\xE2\x80\xA6", "zstd data"},
        {"0x1F", "Binary data"},
    };
    for (const auto& c : cases) EXPECT_EQ(BinarySniffer::describe(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace quarn
