// Alerts reaching the test notification service, and a webhook that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/alerts.h"
#include "core/storage/quarn_paths.h"
#include "support/harness.h"
#include "support/notify_bus.h"
#include "support/records.h"
#include "support/webhook_server.h"

namespace quarn {
namespace {

using test::ReceivedNotification;

// Sends alerts for a failed run and checks what arrives at the notification service and at a local
// webhook. The fixture notes the length of the notification log before each test, and received()
// returns only the entries added since. It also moves the Quarn root into a temporary directory,
// so settings are not read from a real home. The time-out test needs none of this and stands
// outside the fixture.
RunRecord failedRecord() { return test::nightlyRun(RunRecord::Status::failed); }

class AlertNotifications : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_NOTIFY_LOG");
        log_ = *test::env("QUARN_TEST_NOTIFY_LOG");
        before_ = test::readNotifyLog(log_).size();
        QuarnPaths::setRoot(dir_ / "home");
    }
    // notifyMac waits for the service's answer, so the log is complete when send returns.
    std::vector<ReceivedNotification> received() {
        auto all = test::readNotifyLog(log_);
        // The min keeps the start within the log should it have become shorter since SetUp; the
        // result is then empty.
        return {all.begin() + static_cast<long>(std::min(before_, all.size())), all.end()};
    }
    test::TempDir dir_;
    std::filesystem::path log_;
    size_t before_ = 0;
};

TEST_F(AlertNotifications, FailedScheduledRunWithDefaultsNotifiesWithThePath) {
    BackupJob job;
    job.name = "Nightly";
    Alerts::backupFinished(failedRecord(), job, true, AlertSettings::load());
    EXPECT_EQ(received(),
              (std::vector<ReceivedNotification>{{"🔴 Backup failed: Nightly", failedRecord().path}}));
}

TEST_F(AlertNotifications, MessageShownAndCutTo240Characters) {
    auto r = failedRecord();
    // 300 user-perceived characters, each a flag of two code points.
    std::string flags;
    for (int i = 0; i < 300; ++i) flags += "🇪🇺";
    r.message = flags;
    test::WebhookServer server;
    EXPECT_EQ(Alerts::send(r, "Nightly", {server.url(), true, false, false}), std::nullopt);
    std::string cut;
    // The limit counts whole flags: cutting at 240 code points would leave only 120 of them.
    for (int i = 0; i < 240; ++i) cut += "🇪🇺";
    EXPECT_EQ(received(), (std::vector<ReceivedNotification>{{"🔴 Backup failed: Nightly", cut}}));
    // The webhook gets the message whole.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["message"], flags);
}

TEST_F(AlertNotifications, SwitchedOff) {
    // With no webhook address and notifications off, nothing is left to send to.
    Alerts::send(failedRecord(), "Nightly", {"", false, false, false});
    EXPECT_TRUE(received().empty());
}

TEST(WebhookTimeout, AServerThatNeverAnswersFailsAfterFifteenSeconds) {
    test::WebhookServer server;
    server.hang();
    auto start = std::chrono::steady_clock::now();
    auto outcome = Alerts::send(failedRecord(), "Nightly", {server.url(), false, false, false});
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->rfind("Webhook: ", 0), 0u) << *outcome;
    // The lower bound leaves a second of slack below 15. The upper one allows for a slow machine
    // but not for a second wait, which would take 30 seconds.
    EXPECT_GE(elapsed, std::chrono::seconds(14));
    EXPECT_LT(elapsed, std::chrono::seconds(25));
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace quarn
