/*
 * Checks the text forms of UUIDs and of ISO 8601 dates. Valid text is parsed and formatted back;
 * malformed text must give a result that tests false. The tests are independent of each other.
 */
#include "core/model/uuid.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/date.h"

namespace quarn {
namespace {

TEST(UUID, ParsesEitherCaseAndWritesUpperCase) {
    auto id = UUID::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(id->lowercased(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(UUID::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), id);
}

// Each text breaks one rule: nothing at all, a last group of 11 digits, an x for the first hyphen,
// a g among the digits, and braces around a valid UUID.
TEST(UUID, RejectsMalformedText) {
    for (const char* bad : {"", "3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e0x4f89-11d3-9a0c-0305e82c3301",
                            "3f2504e0-4f89-11d3-9a0c-0305e82c33g1", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

TEST(UUID, RandomIsVersion4AndDistinct) {
    auto a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    // The version is the first digit of the third group: 8 digits, a hyphen, 4 digits and a hyphen
    // come before it, which makes index 14.
    EXPECT_EQ(a.uuidString()[14], '4');
}

TEST(Date, RoundTripsWholeSecondsOnly) {
    auto d = parseISO8601("2025-03-01T02:30:00Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(formatISO8601(*d), "2025-03-01T02:30:00Z");
    // Refused are a fraction, a numeric offset even though it equals Z, a space for the T, a day
    // February lacks, and hour 24.
    for (const char* bad : {"2025-03-01T02:30:00.5Z", "2025-03-01T02:30:00+00:00", "2025-03-01 02:30:00Z",
                            "2025-02-30T02:30:00Z", "2025-03-01T24:00:00Z", ""})
        EXPECT_FALSE(parseISO8601(bad)) << bad;
}

}  // namespace
}  // namespace quarn
