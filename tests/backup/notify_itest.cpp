// Notifications reaching a real notification service on the test bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/notifications.h"
#include "platform/notifier.h"
#include "support/harness.h"
#include "support/notify_bus.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

using test::ReceivedNotification;

// Reads the log up to 100 times, 20 ms apart, so for about two seconds, because an entry may
// appear after the call that sent it. On a timeout it returns what is there, and the caller's
// comparison fails with the real content.
std::vector<ReceivedNotification> waitForNotifications(const std::filesystem::path& log, size_t count) {
    std::vector<ReceivedNotification> got;
    for (int i = 0; i < 100; ++i) {
        got = test::readNotifyLog(log);
        if (got.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
}

class NotificationService : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_NOTIFY_LOG");
        log_ = *test::env("QUARN_TEST_NOTIFY_LOG");
        // The log is shared by the tests and not emptied, so each test remembers how many entries
        // came before it.
        before_ = test::readNotifyLog(log_).size();
    }
    std::vector<ReceivedNotification> received() {
        auto all = waitForNotifications(log_, before_ + 1);
        // Returns only this test's entries: with 3 before and 4 now, the fourth. The min keeps the
        // start inside the list should the log be shorter than before.
        return {all.begin() + static_cast<long>(std::min(before_, all.size())), all.end()};
    }
    std::filesystem::path log_;
    size_t before_ = 0;
};

TEST_F(NotificationService, IsAuthorised) { EXPECT_TRUE(platform::Notifier::authorized()); }

TEST_F(NotificationService, LaunchArgumentsPostTitleAndBodyUnchanged) {
    std::string body(600, 'x');
    body += " — ünïcödé & <markup> 🔴";
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        MacNotifier::handleLaunchArguments({"quarn", "--quarn-notify", "🔴 Backup failed: Nightly", body}));
    // A service that answers ends the wait early, well short of the full time measured in the
    // silent case below.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(received(), (std::vector<ReceivedNotification>{{"🔴 Backup failed: Nightly", body}}));
}

TEST_F(NotificationService, FirstFlagWins) {
    EXPECT_TRUE(MacNotifier::handleLaunchArguments(
        {"quarn", "--quarn-notify", "first", "one", "--quarn-notify", "second", "two"}));
    EXPECT_EQ(received(), (std::vector<ReceivedNotification>{{"first", "one"}}));
}

// The byte FF can't occur in valid UTF-8. It becomes U+FFFD, the bytes EF BF BD, and the text
// around it survives.
TEST_F(NotificationService, InvalidUTF8IsReplacedNotDropped) {
    EXPECT_TRUE(MacNotifier::handleLaunchArguments({"--quarn-notify", "bad \xff title", "body"}));
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "bad \xEF\xBF\xBD title");
}

// The service takes the notification but never answers, so the call gives up after five seconds
// and then makes its half-second pause. The upper limit leaves two seconds for a slow machine.
TEST(SilentNotificationService, LaunchReturnsAfterFiveAndAHalfSeconds) {
    {
        test::PrivateNotifyBus bus(/*hang=*/true);
        // Declared after the bus, so the old address is restored before the bus goes away.
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(MacNotifier::handleLaunchArguments({"--quarn-notify", "title", "body"}));
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(5400));
        EXPECT_LT(elapsed, std::chrono::milliseconds(7500));
        EXPECT_EQ(test::readNotifyLog(bus.log()), (std::vector<ReceivedNotification>{{"title", "body"}}));
    }
}

}  // namespace
}  // namespace quarn
