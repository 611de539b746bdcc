/*
 * Checks formatByteCount against a table of unit boundaries, rounding, negative counts and both
 * ends of the 64-bit range.
 */
#include "platform/byte_count.h"

#include <gtest/gtest.h>

namespace quarn::platform {
namespace {

TEST(ByteCount, FileStyle) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Units step by 1000, with no decimals up to KB, at most one for MB and at most two from GB.
    // Rounding can carry into the next unit: 999,500 would be 1000 KB, so it reads 1 MB.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {1'234'567, "1.2 MB"},
        {1'000'000'000, "1 GB"},
        {2'345'678'901, "2.35 GB"},
        {1'250'000'000'000, "1.25 TB"},
        {-1500, "-2 KB"},
        {INT64_MAX, "9.22 EB"},
        {INT64_MIN, "-9.22 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quarn::platform
