/*
 * Checks the conversions between points in time, civil date fields and text. The UTC tests need no
 * setup, while the local ones hold a ScopedEnv for TZ during each conversion, since the result
 * depends on that variable.
 */
#include "platform/date_format.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace quarn::platform {
namespace {

using namespace std::chrono;

sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(DateFormat, PatternsFromUTCFields) {
    struct Case {
        const char* pattern;
        std::string expected;
    };
    const auto t = at(2025, 3, 1, 2, 30, 5);
    // Only the repeated-letter fields are replaced. Single letters such as "y" stay as they are,
    // and so do "T", "Z" and punctuation.
    const Case cases[] = {
        {"yyyy-MM-ddTHH:mm:ssZ", "2025-03-01T02:30:05Z"},
        {"yyyyMMddTHHmmssZ", "20250301T023005Z"},
        {"yyyy-MM-dd HH:mm:ss +0000", "2025-03-01 02:30:05 +0000"},
        {"yyyy-MM-ddTHH-mm-ss", "2025-03-01T02-30-05"},
        {"", ""},
        {"y M d", "y M d"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatUTC(t, c.pattern), c.expected) << c.pattern;
    // Years are padded to four digits.
    EXPECT_EQ(formatUTC(at(1, 1, 1, 0, 0, 0), "yyyy"), "0001");
    EXPECT_EQ(utcTime(at(2024, 2, 29, 23, 59, 59)), (CivilTime{2024, 2, 29, 23, 59, 59}));
    EXPECT_EQ(utcTime(sys_seconds{}), (CivilTime{1970, 1, 1, 0, 0, 0}));
}

TEST(DateFormat, LocalTimeFollowsTZBothWays) {
    const auto t = at(2025, 7, 1, 12, 0, 0);
    {
        test::ScopedEnv tz("TZ", "Europe/Paris");
        // Paris is two hours ahead of UTC in July but one in January, so the offset has to come
        // from the date being converted, not from today's.
        EXPECT_EQ(localTime(t), (CivilTime{2025, 7, 1, 14, 0, 0}));
        EXPECT_EQ(fromLocalTime({2025, 7, 1, 14, 0, 0}), t);
        EXPECT_EQ(fromLocalTime({2025, 1, 1, 1, 0, 0}), at(2025, 1, 1, 0, 0, 0));
    }
    {
        test::ScopedEnv tz("TZ", "UTC");
        EXPECT_EQ(localTime(t), utcTime(t));
        // One second before the epoch is -1, the value mktime also returns for failure, so it must
        // not be mistaken for an error.
        EXPECT_EQ(fromLocalTime({1969, 12, 31, 23, 59, 59}), sys_seconds{} - seconds{1});
    }
}

}  // namespace
}  // namespace quarn::platform
