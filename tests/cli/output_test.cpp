/*
 * Checks the command-line helpers inside the test process, without starting the tool: date and
 * size texts, number parsing, the error exit and running a task while the caller waits. The text
 * helpers are compared with fixed results. The error exit needs a child process, since it ends the
 * program, and the waiting tests follow a result or an exception from the worker thread back to
 * the caller.
 */
#include "cli/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>

#include "cli/commands.h"
#include "cli/waiting.h"

namespace quarn::cli {
namespace {

TEST(CliOutput, DateText) {
    EXPECT_EQ(dateText(*parseISO8601("2025-03-01T02:30:00Z")), "2025-03-01 02:30:00 +0000");
    EXPECT_EQ(dateText(*parseISO8601("1999-12-31T23:59:59Z")), "1999-12-31 23:59:59 +0000");
    // The current time can't be compared with a fixed text, so only its length is checked against
    // the same layout.
    EXPECT_EQ(nowText().size(), std::string("2025-03-01 02:30:00 +0000").size());
}

// Units are decimal and the number is rounded: 999,999 bytes show as 1 MB, and 1,234,567,890 as
// 1.23 GB.
TEST(CliOutput, ByteCountTextIsTheFileSizeText) {
    EXPECT_EQ(byteCountText(0), "Zero KB");
    EXPECT_EQ(byteCountText(999'999), "1 MB");
    EXPECT_EQ(byteCountText(1'234'567'890), "1.23 GB");
}

TEST(CliOutput, ParseDecimal) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // The whole text must be one optional sign followed by ASCII digits. Both ends of the 64-bit
    // range parse, and one step past either end gives no value instead of wrapping or clamping.
    const Case cases[] = {
        {"5", 5},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"1e3", std::nullopt},
        {"+-5", std::nullopt},
        {"\xD9\xA5", std::nullopt},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.expected) << '"' << c.text << '"';
}

// fail() writes and hands the status back; the command returns it, and the process ends with it.
TEST(CliFail, WritesTheMessageAndReturnsTheStatus) {
    // EXPECT_EXIT runs the statement in a child process and matches the pattern against its
    // standard error. The anchors show that exactly the message and one newline were written.
    EXPECT_EXIT(std::exit(fail("No job 1.")), ::testing::ExitedWithCode(1), "^No job 1\\.\n$");
    EXPECT_EXIT(std::exit(fail("")), ::testing::ExitedWithCode(1), "^\n$");
    EXPECT_EXIT(std::exit(fail("cancelled: ", 143)), ::testing::ExitedWithCode(143), "^cancelled: \n$");
}

TEST(CliWaiting, RunsTheTaskOnAnotherThreadAndHandsBackItsResult) {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    // The task writes a local by reference. Reading it afterwards relies on runAndWait returning
    // only once the task has finished.
    int result = runAndWait([&] {
        worker = std::this_thread::get_id();
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, caller);

    // A task without a result must work too, so the call is also made with a void lambda.
    bool ran = false;
    runAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CliWaiting, CarriesTheTaskFailureBackToTheCaller) {
    // The return type is spelled out because a lambda that only throws would be deduced as void,
    // and this case is about a task that should have returned a value.
    EXPECT_THROW(runAndWait([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
}  // namespace quarn::cli
