/*
 * Runs valid and broken byte sequences through isValidUTF8 and repairUTF8: valid text must come
 * back unchanged, broken text with U+FFFD in place of the bad bytes.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace quarn::platform {
namespace {

TEST(UTF8, ValidTextPassesUnchangedAndInvalidBytesBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::string input;
        bool valid;
        std::string repaired;
    };
    // A sequence cut short counts as one error, so E2 82 gives one U+FFFD. C0 and the surrogate's
    // ED A0 can start nothing valid, so there each byte is replaced singly.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ASCII with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"two-byte, four-byte", "\xC3\xA9\xF0\x9F\x98\x80", true, "\xC3\xA9\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
        {"truncated sequence at end", "ok\xE2\x82", false, "ok\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUTF8(c.input), c.valid) << c.name;
        EXPECT_EQ(repairUTF8(c.input), c.repaired) << c.name;
        EXPECT_TRUE(isValidUTF8(repairUTF8(c.input))) << c.name;
    }
}

}  // namespace
}  // namespace quarn::platform
