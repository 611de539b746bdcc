// quarn-cli run end to end: a saved job dumps the harness's MariaDB through the stand-in MySQL Shell,
// with the password from the Secret Service, and the outcome lands in the history.
#include <gtest/gtest.h>

#include <set>

#include "core/backup/alerts.h"
#include "core/backup/s3_client.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "core/storage/record_stores.h"
#include "core/storage/stores.h"
#include "support/backup_fixture.h"
#include "support/cli_runner.h"
#include "support/webhook_server.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Saves one connection and one job per test, then runs the tool as a separate process on the same
// data folder. The two sides meet only in the stored files, the keychain and the services, so a
// change to job must be saved again before the next run.
class RunCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body doesn't run, so no test meets a null
        // fixture.
        if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
        if (!test::env("QUARN_TEST_SECRET_SERVICE"))
            GTEST_SKIP() << "test service not running (Secret Service)";
        fixture = std::make_unique<test::BackupFixture>("quarn_cli_run_test");
        job = fixture->job();
        Stores::connections().save({fixture->profile()});
        Stores::jobs().save({job});
    }
    test::CliOutcome cli(const std::vector<std::string>& args, platform::Environment extra = {}) {
        extra["QUARN_HOME"] = fixture->dataFolder().string();
        extra["QUARN_MYSQLSH"] = fixture->standIn().string();
        std::vector<std::string> unset;
        // A failure mode inherited from the surrounding environment would break the tests that
        // expect success, so it is removed unless the test sets one.
        if (!extra.count("QUARN_STANDIN_FAIL")) unset.push_back("QUARN_STANDIN_FAIL");
        return test::runCli(args, extra, unset);
    }
    std::unique_ptr<test::BackupFixture> fixture;
    BackupJob job;
};

// Splits at newlines without keeping them. "a\nb" and "a\nb\n" both give two entries, and empty
// text gives none, so front() and back() need output to be there.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

TEST_F(RunCommandTest, LocalJobEndsWithDoneAndASucceededRecord) {
    test::WebhookServer hook;
    AlertSettings settings;
    settings.webhookURL = hook.url("/hook");
    // Leaves the webhook as the alert to observe.
    settings.macNotification = false;
    settings.onSuccess = true;
    // The tool reads the settings in its own process, so they must be saved before it starts.
    settings.save();

    // The id is given in lower case here, while other tests use uuidString(), so both spellings
    // have to find the job.
    auto o = cli({"run", job.id.lowercased()});
    ASSERT_EQ(o.status.code, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    auto out = lines(o.out);
    // The first and last lines are checked on their own, so there must be two separate ones.
    ASSERT_GE(out.size(), 2u) << o.out;
    EXPECT_NE(out.front().find("] Starting " + job.name + " \u2192 " + job.jobFolder().string()),
              std::string::npos)
        << out.front();
    EXPECT_NE(out.back().find("] Done "), std::string::npos) << out.back();
    EXPECT_NE(out.back().find(" in "), std::string::npos);
    EXPECT_EQ(out.back().back(), 's');
    // Everything between the first and last lines must be progress: two spaces of indent and a
    // percentage. With just two lines the loop has nothing to check.
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        EXPECT_EQ(out[i].rfind("  ", 0), 0u) << out[i];
        EXPECT_NE(out[i].find("% "), std::string::npos) << out[i];
    }

    auto history = Stores::history().load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, RunRecord::Status::succeeded);
    // A run started from the command line is recorded as scheduled.
    EXPECT_TRUE(history[0].scheduled);
    EXPECT_TRUE(fs::exists(fs::path(history[0].path) / "@.done.json"));

    // One run must send exactly one alert. The body is searched as text, so the check doesn't
    // depend on the payload's field names.
    auto posts = hook.requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    auto body = nlohmann::json::parse(posts[0].body);
    EXPECT_NE(body.dump().find(job.name), std::string::npos) << posts[0].body;
    EXPECT_NE(body.dump().find("succeeded"), std::string::npos) << posts[0].body;

    // The record carries no message, so its history line ends with the separator after the job
    // name.
    auto h = cli({"history"});
    EXPECT_NE(h.out.find("  backup  succeeded  " + job.name + "  \n"), std::string::npos) << h.out;
}

TEST_F(RunCommandTest, BucketJobEndsWithDoneAndItsDumpInTheBucket) {
    if (!test::env("QUARN_TEST_S3_ENDPOINT")) GTEST_SKIP() << "test service not running (S3)";
    CloudTarget target;
    target.id = UUID::random();
    target.provider = CloudTarget::Provider::custom;
    target.bucket = *test::env("QUARN_TEST_S3_BUCKET");
    target.prefix = "cli-run";
    target.region = *test::env("QUARN_TEST_S3_REGION");
    target.endpoint = *test::env("QUARN_TEST_S3_ENDPOINT");
    target.accessKeyID = *test::env("QUARN_TEST_S3_ACCESS_KEY");
    // The secret goes into the keychain under the target's id, apart from the job file, and must
    // be there before the tool runs.
    Keychain::setCloudSecret(*test::env("QUARN_TEST_S3_SECRET_KEY"), target.id);
    job.cloud = target;
    // Replaces the job stored by SetUp, which was saved before this target was set.
    Stores::jobs().save({job});

    auto o = cli({"run", job.id.uuidString()});
    ASSERT_EQ(o.status.code, 0) << o.out << o.err;
    EXPECT_NE(lines(o.out).back().find("] Done "), std::string::npos) << o.out;
    auto record = Stores::history().load().at(0);
    EXPECT_EQ(record.status, RunRecord::Status::succeeded);
    const std::string lead = "s3://" + target.bucket + "/";
    ASSERT_EQ(record.path.rfind(lead, 0), 0u) << record.path;
    S3Client client(target);
    EXPECT_TRUE(client.exists(record.path.substr(lead.size()) + "/@.done.json"));
    // The bucket outlives the test's local folders, so the uploaded dump and the stored secret are
    // removed explicitly.
    client.deleteAll(target.jobPrefix(job.slug()) + "/");
    Keychain::remove(std::string(CloudTarget::keychainService), target.id.uuidString());
}

// A job name of 300 characters: its runs succeed, in one job folder whose name fits the file
// system's limit and ends with the job's id; both runs use that same folder.
TEST_F(RunCommandTest, AJobWithAVeryLongNameRuns) {
    // "Nightly " has 8 characters, so 292 more make 300, beyond the 255 bytes a file name may have
    // on common Linux file systems.
    job.name = "Nightly " + std::string(292, 'x');
    Stores::jobs().save({job});
    std::set<fs::path> folders;
    for (int run = 0; run < 2; ++run) {
        auto o = cli({"run", job.id.uuidString()});
        ASSERT_EQ(o.status.code, 0) << o.out << o.err;
        const RunRecord r = Stores::history().load().at(0);
        EXPECT_EQ(r.status, RunRecord::Status::succeeded);
        EXPECT_TRUE(fs::exists(fs::path(r.path) / "@.done.json")) << r.path;
        // Each run's dump lies directly inside the job's folder, so the parent paths are
        // collected. A set keeps equal paths once, and a size of 1 after two runs means they
        // shared the folder.
        folders.insert(fs::path(r.path).parent_path());
    }
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders.begin()->filename().string();
    EXPECT_EQ(*folders.begin(), job.jobFolder());
    EXPECT_LE(name.size(), 255u);
    // The shortened name must keep its readable start and the full id at its end. The id keeps two
    // long names with the same beginning apart.
    EXPECT_TRUE(name.starts_with("nightly-xxx")) << name;
    EXPECT_TRUE(name.ends_with("-" + job.id.lowercased())) << name;
}

// A history kept elsewhere behind a symbolic link gets the run's records through the link.
TEST_F(RunCommandTest, AHistoryBehindALinkGetsTheRunsRecord) {
    const fs::path kept = fixture->home() / "kept" / "history.json";
    fs::create_directories(kept.parent_path());
    // Puts an empty but valid history at the target, so the link doesn't dangle when the tool
    // opens it.
    JSONFile<RunRecord>(kept).save({});
    // create_symlink fails when the name is already taken, so an existing history file has to go
    // first.
    fs::remove(QuarnPaths::history());
    fs::create_symlink(kept, QuarnPaths::history());
    auto o = cli({"run", job.id.uuidString()});
    ASSERT_EQ(o.status.code, 0) << o.out << o.err;
    // Saving by renaming a new file over this path would replace the link with a regular file. The
    // link must survive, and the record is then read from the real file directly.
    EXPECT_TRUE(fs::is_symlink(QuarnPaths::history()));
    const auto records = JSONFile<RunRecord>(kept).load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunRecord::Status::succeeded);
}

TEST_F(RunCommandTest, FailedJobWritesItsStatusAndMessageToStandardError) {
    auto o = cli({"run", job.id.uuidString()}, {{"QUARN_STANDIN_FAIL", "no-done"}});
    EXPECT_EQ(o.status.code, 1);
    // The time before this text varies, so only the end of standard error is compared. The size
    // check keeps the subtraction below from wrapping.
    const std::string tail = " +0000] failed: Dump did not complete. See the log for details.\n";
    ASSERT_GE(o.err.size(), tail.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
    // The failure must reach the history as well as the exit status.
    EXPECT_EQ(Stores::history().load().at(0).status, RunRecord::Status::failed);
}

}  // namespace
}  // namespace quarn
