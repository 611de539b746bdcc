#include "platform/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

TEST(SignalWatcher, SignalsReachTheHandlerOnItsOwnThread) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<int> seen;
    std::thread::id handlerThread;
    {
        SignalWatcher watcher({SIGHUP, SIGTERM}, [&](int signal) {
            std::lock_guard lock(m);
            seen.push_back(signal);
            handlerThread = std::this_thread::get_id();
            changed.notify_all();
        });
        // The signals are blocked here, so the process lives through them.
        ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() == 1; }));
        }
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() == 2; }));
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGHUP, SIGTERM}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    // After the watcher has gone a signal stays blocked and pending instead of ending the process.
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGHUP));
}

}  // namespace
}  // namespace quarn::platform
