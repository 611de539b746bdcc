// The "--quarn-notify" launch argument without any notification service on the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/backup/notifications.h"
#include "platform/notifier.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

// The bus address names a socket that doesn't exist in a new temporary folder, so connecting fails
// at once. dir_ must stay the first member, because the address is built from it.
class NoNotificationService : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()};
    // Without a display, no session bus can be looked up through X11 either.
    test::ScopedEnv display_{"DISPLAY", std::nullopt};
};

TEST_F(NoNotificationService, ReportsNotAuthorised) {
    EXPECT_FALSE(platform::Notifier::authorized());
    EXPECT_FALSE(platform::Notifier::deliver("title", "body"));
}

// The flag counts only in its exact spelling and with at least two arguments after it; a program
// name before it and extra arguments behind it don't matter.
TEST_F(NoNotificationService, LaunchArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool handled;
    };
    const Case cases[] = {
        {"no flag", {"quarn", "run", "x"}, false},
        {"empty", {}, false},
        {"flag last", {"quarn", "--quarn-notify"}, false},
        {"flag and one argument", {"quarn", "--quarn-notify", "title"}, false},
        {"flag, title and body", {"quarn", "--quarn-notify", "title", "body"}, true},
        {"extra arguments after", {"--quarn-notify", "title", "body", "more"}, true},
        {"flag spelled otherwise", {"quarn", "--QUARN-NOTIFY", "title", "body"}, false},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(MacNotifier::handleLaunchArguments(c.args), c.handled) << c.name;
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (c.handled) {
            // Not authorised: the completion comes at once, then the half-second pause.
            EXPECT_GE(elapsed, std::chrono::milliseconds(490)) << c.name;
            // Well below the five seconds that a silent service would cost, so this shows that
            // nothing was waited for.
            EXPECT_LT(elapsed, std::chrono::seconds(4)) << c.name;
        }
    }
}

TEST_F(NoNotificationService, PostCallsCompletionWhenNotAuthorised) {
    // The completion may run on another thread, so the flag is shared under the mutex.
    std::mutex m;
    std::condition_variable cv;
    bool called = false;
    MacNotifier::post("t", "b", [&] {
        std::lock_guard lock(m);
        called = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate is checked before waiting, so a completion that ran before this line is not
    // missed.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return called; }));
}

}  // namespace
}  // namespace quarn
