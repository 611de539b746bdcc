// Alert settings, the alert rule, texts, webhook bodies and webhook posts to a local recording server.
#include "core/backup/alerts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "support/harness.h"
#include "support/records.h"
#include "support/scoped_env.h"
#include "support/webhook_server.h"

namespace quarn {
namespace {

using nlohmann::json;

RunRecord record(RunRecord::Status status) { return test::nightlyRun(status); }

// No notification service: notifications are refused at once and never hold a test up.
class AlertsTest : public ::testing::Test {
  protected:
    // The settings file and the logs directory are found through the global root, so moving it
    // into this test's temporary directory keeps a user's own alerts.json out of the cases.
    void SetUp() override { QuarnPaths::setRoot(dir_ / "home"); }
    // Must stay declared above bus_, whose initializer reads dir_: members are built in
    // declaration order.
    test::TempDir dir_;
    test::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()};
};

// Settings fall back at two levels. A missing or null key takes its own default, while a value of
// the wrong type drops the whole file, so the case with a good webhookURL and "onSuccess": "yes"
// loads an empty address as well.
TEST_F(AlertsTest, SettingsFiles) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        AlertSettings expected;
    };
    // The fields are positional throughout these tests: webhook address, macNotification,
    // onSuccess, manualRuns.
    const AlertSettings defaults{"", true, false, false};
    const Case cases[] = {
        {"missing file", nullptr, defaults},
        {"only the webhook",
         R"({"webhookURL": "https://example.test/h"})",
         {"https://example.test/h", true, false, false}},
        {"all keys",
         R"({"webhookURL": "x", "macNotification": false, "onSuccess": true, "manualRuns": true})",
         {"x", false, true, true}},
        {"null reads as missing", R"({"onSuccess": null})", defaults},
        {"wrong type anywhere", R"({"webhookURL": "https://example.test/h", "onSuccess": "yes"})", defaults},
        {"not an object", R"([1, 2])", defaults},
        {"not JSON", "{", defaults},
        {"extra keys ignored", R"({"manualRuns": true, "other": 1})", {"", true, false, true}},
    };
    for (const auto& c : cases) {
        // Clears what the previous case wrote, so that the nullptr case really finds no file.
        // Removing a path that doesn't exist returns false and doesn't throw.
        std::filesystem::remove(AlertSettings::url());
        if (c.file) {
            std::filesystem::create_directories(QuarnPaths::root());
            platform::writeFileAtomically(AlertSettings::url(), c.file);
        }
        EXPECT_EQ(AlertSettings::load(), c.expected) << c.name;
    }
}

// Pins the exact bytes on disk: two-space indent, keys in alphabetical order rather than in the
// order of the struct's fields, and no newline at the end. A new setting changes this text.
TEST_F(AlertsTest, SaveWritesSortedPrettyJSONAndReadsBack) {
    AlertSettings s{"https://hooks.example.test/x", false, true, false};
    s.save();
    EXPECT_EQ(AlertSettings::url(), dir_ / "home" / "alerts.json");
    // The test makes no directories of its own, yet after a save the logs directory has to be
    // there too.
    EXPECT_TRUE(std::filesystem::is_directory(QuarnPaths::logs()));
    EXPECT_EQ(*platform::readFile(AlertSettings::url()),
              "{\n  \"macNotification\": false,\n  \"manualRuns\": false,\n  \"onSuccess\": true,\n"
              "  \"webhookURL\": \"https://hooks.example.test/x\"\n}");
    EXPECT_EQ(AlertSettings::load(), s);
}

// An alert has to pass two gates: the status must be failed, or succeeded with onSuccess set, and
// the run must be scheduled or manualRuns set. A manual success therefore needs both flags, and
// cancelled or running stays silent even with both on.
TEST_F(AlertsTest, Rule) {
    struct Case {
        const char* name;
        RunRecord::Status status;
        bool scheduled;
        bool onSuccess;
        bool manualRuns;
        bool alerts;
    };
    using S = RunRecord::Status;
    const Case cases[] = {
        {"scheduled failure, defaults", S::failed, true, false, false, true},
        {"scheduled success, defaults", S::succeeded, true, false, false, false},
        {"scheduled success, on success", S::succeeded, true, true, false, true},
        {"manual failure, defaults", S::failed, false, false, false, false},
        {"manual failure, manual runs", S::failed, false, false, true, true},
        {"manual success, manual runs only", S::succeeded, false, false, true, false},
        {"manual success, on success only", S::succeeded, false, true, false, false},
        {"manual success, both", S::succeeded, false, true, true, true},
        {"cancelled never", S::cancelled, true, true, true, false},
        {"running never", S::running, true, true, true, false},
    };
    for (const auto& c : cases) {
        AlertSettings s{"", true, c.onSuccess, c.manualRuns};
        // The separate argument decides whether a run counts as scheduled. The record made here
        // says scheduled in its own field, yet the manual cases are still judged as manual.
        EXPECT_EQ(Alerts::shouldAlert(record(c.status), c.scheduled, s), c.alerts) << c.name;
    }
}

// A title knows two outcomes, so a cancelled run reads as failed. A body is the path, then size
// and message, each on its own line when present.
TEST_F(AlertsTest, TitlesAndBodies) {
    auto ok = record(RunRecord::Status::succeeded);
    EXPECT_EQ(Alerts::title(ok, "Nightly"), "✅ Backup finished: Nightly");
    EXPECT_EQ(Alerts::title(record(RunRecord::Status::failed), "Nightly"), "🔴 Backup failed: Nightly");
    EXPECT_EQ(Alerts::title(record(RunRecord::Status::cancelled), "N"), "🔴 Backup failed: N");
    EXPECT_EQ(Alerts::body(ok), ok.path);
    // Sizes use decimal units: 1,500,000 / 1,000,000 gives 1.5 MB, where units of 1024 would give
    // about 1.43.
    ok.bytes = 1'500'000;
    EXPECT_EQ(Alerts::body(ok), ok.path + "\n1.5 MB");
    ok.message = "Retried with 2 threads";
    EXPECT_EQ(Alerts::body(ok), ok.path + "\n1.5 MB\nRetried with 2 threads");
    // With the size gone the message moves up directly below the path; an absent part leaves no
    // blank line behind.
    ok.bytes.reset();
    EXPECT_EQ(Alerts::body(ok), ok.path + "\nRetried with 2 threads");
}

// The flavor comes from a case-sensitive match on the address. Discord needs its webhook path as
// well as the host, so another path on discord.com is generic, as is the Slack host in capitals.
TEST_F(AlertsTest, Flavors) {
    struct Case {
        const char* address;
        Alerts::Flavor flavor;
    };
    using F = Alerts::Flavor;
    const Case cases[] = {
        {"https://hooks.slack.com/services/T/B/X", F::slack},
        {"https://discord.com/api/webhooks/1/abc", F::discord},
        {"https://discordapp.com/api/webhooks/1/abc", F::discord},
        {"https://discord.com/other/webhooks", F::generic},
        {"https://HOOKS.SLACK.COM/services/x", F::generic},
        {"https://example.test/hook", F::generic},
        {"", F::generic},
    };
    for (const auto& c : cases) EXPECT_EQ(Alerts::flavor(c.address), c.flavor) << c.address;
}

// Slack marks bold with one asterisk and Discord with two. Both get just a single text with the
// title on the first line, while the generic body spells out the run's fields.
TEST_F(AlertsTest, Payloads) {
    auto r = record(RunRecord::Status::failed);
    EXPECT_EQ(Alerts::payload(Alerts::Flavor::slack, "T", "B\nC", r, "J"), (json{{"text", "*T*\nB\nC"}}));
    EXPECT_EQ(Alerts::payload(Alerts::Flavor::discord, "T", "B", r, "J"), (json{{"content", "**T**\nB"}}));
    // This record has no finish time, size or message, and the generic body leaves those keys out
    // instead of sending null. Comparing json objects ignores the order in which the keys are
    // written here.
    json expected{{"event", "backup.failed"},
                  {"job", "J"},
                  {"status", "failed"},
                  {"title", "T"},
                  {"text", "B"},
                  {"path", r.path},
                  {"startedAt", "2025-03-01T02:30:00Z"},
                  {"host", Alerts::hostName()},
                  {"scheduled", true}};
    EXPECT_EQ(Alerts::payload(Alerts::Flavor::generic, "T", "B", r, "J"), expected);

    r.status = RunRecord::Status::succeeded;
    r.finishedAt = *parseISO8601("2025-03-01T02:31:30Z");
    r.bytes = 42;
    r.message = "note";
    r.scheduled = false;
    // Replaces three of the nine keys (event, status, scheduled) and adds three, so the finished
    // run must yield exactly twelve.
    expected.update(json{{"event", "backup.succeeded"},
                         {"status", "succeeded"},
                         {"scheduled", false},
                         {"finishedAt", "2025-03-01T02:31:30Z"},
                         {"bytes", 42},
                         {"message", "note"}});
    EXPECT_EQ(Alerts::payload(Alerts::Flavor::generic, "T", "B", r, "J"), expected);
    // The comparison above can't tell 42 from 42.0, because json numbers compare by value, so the
    // integer type is checked on its own.
    EXPECT_TRUE(Alerts::payload(Alerts::Flavor::generic, "T", "B", r, "J")["bytes"].is_number_integer());
}

TEST_F(AlertsTest, RefusedAddresses) {
    const char* refused[] = {
        "http://example.test/hook",
        "ftp://127.0.0.1/hook",
        "file:///etc/passwd",
        "HTTPS://example.test/hook",
        "not a url",
        "gopher://localhost/x",
        "http://127.0.0.1.example.test/x",
        "http://127.0.0.1@example.test/x",
        "",
    };
    for (const char* address : refused) {
        try {
            Alerts::postWebhook(address, json{{"text", "x"}});
            // Without this line an address that raises no exception would pass unnoticed.
            // ADD_FAILURE records the failure and lets the remaining addresses run.
            ADD_FAILURE() << address << " was accepted";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight) << address;
            EXPECT_STREQ(e.what(), "Webhook URL must start with https://") << address;
        }
    }
}

// Follows one alert through the whole path: trim the address, pick the flavor, build title and
// body, post. A result of std::nullopt means there is nothing to report.
TEST_F(AlertsTest, SendPostsTheGenericBodyToTheTrimmedAddress) {
    test::WebhookServer server;
    server.respond(204);
    auto r = record(RunRecord::Status::failed);
    r.message = "Access denied";
    // Spaces and tabs on both sides must go before the address is checked, since it has to begin
    // with its scheme.
    AlertSettings s{"  \t" + server.url("/hook") + " \t", true, false, false};
    EXPECT_EQ(Alerts::send(r, "Nightly", s), std::nullopt);
    auto got = server.requests();
    // An ASSERT, because the lines below index got[0] and would read past an empty vector.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/hook");
    EXPECT_NE(got[0].headers.find("Content-Type: application/json"), std::string::npos);
    auto body = json::parse(got[0].body);
    EXPECT_EQ(body["title"], "🔴 Backup failed: Nightly");
    EXPECT_EQ(body["text"], r.path + "\nAccess denied");
    EXPECT_EQ(body["event"], "backup.failed");
    // Compact JSON.
    EXPECT_EQ(got[0].body.find('\n'), std::string::npos);
    // dump() without arguments writes no whitespace between tokens, so parsing the body and
    // dumping it again must give back the same bytes.
    EXPECT_EQ(got[0].body, body.dump());
}

// Notifications are off in these settings, so the returned text comes from the webhook alone.
// Failures come back as a string starting with "Webhook: " and not as an exception, even for the
// refused address that makes postWebhook throw.
TEST_F(AlertsTest, SendReportsWebhookFailures) {
    test::WebhookServer server;
    // Longer than the 200 bytes of a reply that are quoted, so the cut shows in the result.
    std::string longBody(300, 'e');
    server.respond(500, longBody);
    auto r = record(RunRecord::Status::failed);
    EXPECT_EQ(Alerts::send(r, "N", {server.url(), false, false, false}),
              "Webhook: HTTP 500: " + std::string(200, 'e'));
    EXPECT_EQ(Alerts::send(r, "N", {"http://example.test/x", false, false, false}),
              "Webhook: Webhook URL must start with https://");
    // An address that is blank after trimming means no webhook is set up: nothing to report,
    // rather than a refused address.
    EXPECT_EQ(Alerts::send(r, "N", {"  ", false, false, false}), std::nullopt);
    // A body cut inside a multi-byte character keeps what decodes and replaces the rest.
    server.respond(404, std::string(199, 'a') + "é and more");
    // The cut counts bytes. 199 letters plus the first of the two bytes of "é" make 200, and that
    // lone byte can't be decoded, so it becomes U+FFFD, written here as EF BF BD.
    EXPECT_EQ(Alerts::send(r, "N", {server.url(), false, false, false}),
              "Webhook: HTTP 404: " + std::string(199, 'a') + "\xEF\xBF\xBD");
    // Nothing listens: the transport's error comes back as text.
    auto refused = Alerts::send(r, "N", {"http://127.0.0.1:1/x", false, false, false});
    ASSERT_TRUE(refused);
    // Just the prefix is compared, because the rest is the transport's own wording.
    EXPECT_EQ(refused->rfind("Webhook: ", 0), 0u);
}

// The first three calls each fail the rule: a success without onSuccess, a manual failure and a
// cancelled run. They go first so that the server must still be empty before the one call that
// passes.
TEST_F(AlertsTest, BackupFinishedAppliesTheRule) {
    test::WebhookServer server;
    server.respond(200, "ok");
    BackupJob job;
    job.name = "Nightly";
    AlertSettings s{server.url(), false, false, false};
    Alerts::backupFinished(record(RunRecord::Status::succeeded), job, true, s);
    Alerts::backupFinished(record(RunRecord::Status::failed), job, false, s);
    Alerts::backupFinished(record(RunRecord::Status::cancelled), job, true, s);
    EXPECT_TRUE(server.requests().empty());
    Alerts::backupFinished(record(RunRecord::Status::failed), job, true, s);
    // Read straight after the call with no waiting, so the post must be finished by the time
    // backupFinished returns.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(json::parse(server.requests()[0].body)["job"], "Nightly");
}

}  // namespace
}  // namespace quarn
