// The backup engine against the harness's MariaDB through the stand-in MySQL Shell: the records it
// saves, its retries, completeness, retention, cancellation and bucket dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/backup/alerts.h"
#include "core/backup/backup_engine.h"
#include "core/backup/dump_metadata.h"
#include "core/backup/s3_client.h"
#include "core/backup/shell_run.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "core/storage/stores.h"
#include "support/backup_fixture.h"
#include "support/scoped_env.h"
#include "support/webhook_server.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gathers what the engine reports through its two callbacks. The callbacks and sawPhase take the
// mutex; test bodies touch the vectors without it, but only after runJob has returned.
struct Seen {
    std::mutex m;
    std::vector<std::string> phases;
    std::vector<RunRecord> starts;
};

// Runs jobs against the test database. GoogleTest builds a new fixture object for each test, so
// seen starts empty there, but it adds up over several runs inside one test.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp before the fixture exists. TearDown still runs then, and resetting
        // the null pointer is harmless.
        if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
        fixture = std::make_unique<test::BackupFixture>("quarn_engine_test");
        // Drops a failure setting inherited from the surrounding environment, so that a test that
        // sets none gets a dump that succeeds.
        env.set("QUARN_STANDIN_FAIL", std::nullopt);
    }
    void TearDown() override {
        env.restore();
        fixture.reset();
    }
    // Runs the job to its end on the calling thread and returns the final record. The runner
    // belongs to the caller, so a test can keep hold of it and cancel from another thread while
    // this call blocks.
    RunRecord runJob(const BackupJob& job, ShellRun& runner, bool scheduled = false) {
        return BackupEngine::run(
            job, fixture->profile(), scheduled, runner,
            [&](const ShellProgress& p) {
                std::lock_guard g(seen.m);
                seen.phases.push_back(p.phase);
            },
            [&](const RunRecord& r) {
                std::lock_guard g(seen.m);
                seen.starts.push_back(r);
            });
    }
    // The short form is for a manual run that nobody cancels, with a runner that lives only as
    // long as the run.
    RunRecord runJob(const BackupJob& job) {
        ShellRun runner;
        return runJob(job, runner);
    }
    // Tells whether a phase was reported since the list was last cleared, not when or how often.
    bool sawPhase(std::string_view phase) {
        std::lock_guard g(seen.m);
        return std::find(seen.phases.begin(), seen.phases.end(), phase) != seen.phases.end();
    }
    std::unique_ptr<test::BackupFixture> fixture;
    test::ScopedEnvs env;
    Seen seen;
};

TEST_F(EngineTest, LocalDumpSucceedsAndIsRecordedTwice) {
    auto job = fixture->job();
    auto record = runJob(job);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    EXPECT_FALSE(record.message);
    EXPECT_TRUE(record.finishedAt);
    ASSERT_TRUE(record.bytes);
    EXPECT_GT(*record.bytes, 0);
    EXPECT_EQ(fs::path(record.path).parent_path(), job.jobFolder());
    // MySQL Shell writes this file when a dump is complete, so its presence separates a whole dump
    // from a partial one.
    EXPECT_TRUE(fs::exists(fs::path(record.path) / "@.done.json"));
    EXPECT_EQ(record.jobID, job.id);
    EXPECT_EQ(record.title, job.name);

    // The start is reported exactly once, and the running record already carries the final id and
    // path. A caller can therefore match it with the finished record by id.
    ASSERT_EQ(seen.starts.size(), 1u);
    EXPECT_EQ(seen.starts[0].status, RunRecord::Status::running);
    EXPECT_EQ(seen.starts[0].id, record.id);
    EXPECT_EQ(seen.starts[0].path, record.path);

    auto history = Stores::history().load();
    // One entry, equal to the returned record: the running state must not stay in the history
    // beside the finished one.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], record);
    EXPECT_TRUE(fs::exists(QuarnPaths::logs() / (record.id.uuidString() + ".log")));
}

TEST_F(EngineTest, RetriesInTheirOrder) {
    struct Case {
        const char* name;
        const char* failures;
        std::int64_t threads;
        RunRecord::Status status;
        std::vector<std::string_view> phases;
        std::optional<std::string_view> message;  // exact, when set
        const char* messageEnd;                   // suffix, when set
    };
    // The lost connection depends on the thread count: with 8 threads the first attempt fails and
    // the threads retry succeeds, while with 2 threads the same setting lets the first attempt
    // through. When both failures happen, both phases are reported but the record keeps the
    // threads note.
    const Case cases[] = {
        {"consistency check skipped",
         "consistency",
         4,
         RunRecord::Status::succeeded,
         {BackupEngine::consistencyRetryPhase},
         BackupEngine::consistencyRetryNote,
         nullptr},
        {"lost connection with 8 threads",
         "connection-loss",
         8,
         RunRecord::Status::succeeded,
         {BackupEngine::threadsRetryPhase},
         BackupEngine::threadsRetryNote,
         nullptr},
        {"2 threads: the dump holds its connection, no retry",
         "connection-loss",
         2,
         RunRecord::Status::succeeded,
         {},
         std::nullopt,
         nullptr},
        {"consistency, then lost connection",
         "consistency,connection-loss",
         8,
         RunRecord::Status::succeeded,
         {BackupEngine::consistencyRetryPhase, BackupEngine::threadsRetryPhase},
         BackupEngine::threadsRetryNote,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Phases left from the previous row would satisfy this row's checks, or break the row that
        // expects no retry.
        seen.phases.clear();
        env.set("QUARN_STANDIN_FAIL", c.failures);
        auto job = fixture->job();
        job.options.threads = c.threads;
        auto record = runJob(job);
        EXPECT_EQ(record.status, c.status) << record.message.value_or("");
        // A row without a message leaves the record's message unchecked.
        if (c.message) {
            EXPECT_EQ(record.message, std::string(*c.message));
        }
        for (auto phase : c.phases) EXPECT_TRUE(sawPhase(phase)) << phase;
        if (c.phases.empty()) {
            EXPECT_FALSE(sawPhase(BackupEngine::consistencyRetryPhase));
            EXPECT_FALSE(sawPhase(BackupEngine::threadsRetryPhase));
        } else {
            // A retry logs to a file of its own, named after the same record id with "-retry"
            // added.
            EXPECT_TRUE(fs::exists(QuarnPaths::logs() / (record.id.uuidString() + "-retry.log")));
        }
    }
}

TEST_F(EngineTest, ConsistencyFailureWithoutTheCheckIsNotRetried) {
    env.set("QUARN_STANDIN_FAIL", "consistency");
    auto job = fixture->job();
    job.options.consistent = false;
    auto record = runJob(job);
    // With consistency off the stand-in has nothing to fail, so the dump simply succeeds.
    EXPECT_EQ(record.status, RunRecord::Status::succeeded);
    // The status alone would not settle it, since a run saved by the consistency retry also ends
    // as succeeded.
    EXPECT_FALSE(sawPhase(BackupEngine::consistencyRetryPhase));
}

// The dump runs but its completion file is missing. The engine must not take that for success: it
// reports its own fixed message and deletes the folder, so no partial dump is left that could pass
// for a backup.
TEST_F(EngineTest, MissingCompletionFileFailsAndRemovesThePartialDump) {
    env.set("QUARN_STANDIN_FAIL", "no-done");
    auto record = runJob(fixture->job());
    EXPECT_EQ(record.status, RunRecord::Status::failed);
    EXPECT_EQ(record.message, std::string(BackupEngine::incompleteMessage));
    EXPECT_FALSE(fs::exists(record.path));
    // With the dump removed there is no size to record.
    EXPECT_FALSE(record.bytes);
}

TEST_F(EngineTest, RetentionKeepsTheNewestCompleteDumpsAndSameSecondRunsGetTheirOwnFolder) {
    auto job = fixture->job();
    std::vector<RunRecord> records;
    records.push_back(runJob(job));
    records.push_back(runJob(job));
    // Dumps of one second have equal dates, and equal dates keep listing order: the last run starts
    // in a later second so that it is the newest for certain.
    test::waitForTheNextSecond();
    records.push_back(runJob(job));
    for (const auto& r : records) ASSERT_EQ(r.status, RunRecord::Status::succeeded) << r.message.value_or("");
    // The set drops equal paths, so a size of three proves that each run had its own folder, even
    // where two runs began within one second.
    std::set<std::string> paths;
    for (const auto& r : records) paths.insert(r.path);
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_TRUE(fs::exists(records[2].path));
    // The two booleans add up to 0, 1 or 2, and 1 means that exactly one of the older dumps was
    // removed. Which one is left open, because the first two runs may share a second and so have
    // equal dates.
    EXPECT_EQ(fs::exists(records[0].path) + fs::exists(records[1].path), 1) << "keeps exactly the newest two";
}

// Reserving creates the folder, so the second call finds the plain name taken and moves on to
// "-2", the first counter used. uniqueFolder only works out the next free name, "-3" here, and
// creates nothing, as the last check shows.
TEST_F(EngineTest, ReservedFolderNamesFollowTheCounterRule) {
    test::TempDir dir;
    auto a = BackupEngine::reserveFolder(dir.path(), "2025-03-01T14-05-09");
    auto b = BackupEngine::reserveFolder(dir.path(), "2025-03-01T14-05-09");
    auto c = BackupEngine::uniqueFolder(dir.path(), "2025-03-01T14-05-09");
    EXPECT_EQ(a.filename(), "2025-03-01T14-05-09");
    EXPECT_EQ(b.filename(), "2025-03-01T14-05-09-2");
    EXPECT_EQ(c.filename(), "2025-03-01T14-05-09-3");
    EXPECT_FALSE(fs::exists(c));
}

TEST_F(EngineTest, PreparationFailureRunsNoShell) {
    auto job = fixture->job();
    // /dev/null is a device, not a folder, so nothing can be created below it, even by root. The
    // run fails while preparing its destination.
    job.destination = "/dev/null/backups";
    auto record = runJob(job);
    EXPECT_EQ(record.status, RunRecord::Status::failed);
    // A run that never got as far as a dump must still end as a finished record that gives a
    // reason.
    ASSERT_TRUE(record.message);
    EXPECT_FALSE(record.message->empty());
    EXPECT_TRUE(record.finishedAt);
    // The log that a normal run leaves under this name is absent, which shows that the shell was
    // not started.
    EXPECT_FALSE(fs::exists(QuarnPaths::logs() / (record.id.uuidString() + ".log")));
}

// The settings would alert for any success, manual or scheduled, and the run is scheduled, so the
// silence at the end can only come from the run being cancelled.
TEST_F(EngineTest, CancelledRunEndsCancelledWithoutMessageAndRemovesTheDump) {
    test::WebhookServer hook;
    AlertSettings settings;
    settings.webhookURL = hook.url();
    settings.macNotification = false;
    settings.onSuccess = true;
    settings.manualRuns = true;
    settings.save();
    test::TempDir dir;
    env.set("QUARN_STANDIN_FAIL", "hang");
    env.set("QUARN_STANDIN_HANG_SECONDS", "30");
    env.set("QUARN_STANDIN_READY", (dir.path() / "ready").string());
    ShellRun runner(std::chrono::milliseconds(2000));
    // runJob blocks this thread until the run ends, so the cancel has to come from a second one.
    // The thread is joined before the checks, while the runner and the folder it refers to still
    // exist.
    std::thread canceller([&] {
        // Once MySQL Shell has logged in and hangs mid-run.
        EXPECT_TRUE(test::waitForFile(dir.path() / "ready"));
        runner.cancel();
    });
    auto record = runJob(fixture->job(), runner, /*scheduled=*/true);
    canceller.join();
    EXPECT_EQ(record.status, RunRecord::Status::cancelled);
    // A cancel is the user's own choice and not an error, so the record carries no message.
    EXPECT_FALSE(record.message);
    EXPECT_FALSE(fs::exists(record.path));
    // The history must show the cancelled state as well, not the running one the run began with.
    EXPECT_EQ(Stores::history().load().at(0).status, RunRecord::Status::cancelled);
    EXPECT_TRUE(hook.requests().empty());  // a cancelled run never alerts
}

// Runs the same job twice into a bucket and checks the objects through a client of the test's own,
// not only through the record.
TEST_F(EngineTest, BucketDumpUploadsUnderTheJobPrefix) {
    if (!test::env("QUARN_TEST_S3_ENDPOINT")) GTEST_SKIP() << "test service not running (S3)";
    auto job = fixture->job();
    CloudTarget target;
    // The target holds no secret key; the keychain keeps it under this id, so the id must be set
    // before the secret is stored.
    target.id = UUID::random();
    target.provider = CloudTarget::Provider::custom;
    target.bucket = *test::env("QUARN_TEST_S3_BUCKET");
    // The schema name in the prefix keeps these objects apart from others in the same bucket.
    target.prefix = "engine-" + fixture->schema;
    target.region = *test::env("QUARN_TEST_S3_REGION");
    target.endpoint = *test::env("QUARN_TEST_S3_ENDPOINT");
    target.accessKeyID = *test::env("QUARN_TEST_S3_ACCESS_KEY");
    try {
        Keychain::setCloudSecret(*test::env("QUARN_TEST_S3_SECRET_KEY"), target.id);
    } catch (...) {
    }
    job.cloud = target;
    auto record = runJob(job);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    const std::string lead = "s3://" + target.bucket + "/" + target.jobPrefix(job.slug()) + "/";
    // rfind with start 0 can match only at the very beginning, so this is a "starts with" test.
    // The run's own folder name follows the lead.
    EXPECT_EQ(record.path.rfind(lead, 0), 0u) << record.path;
    ASSERT_TRUE(record.bytes);
    EXPECT_GT(*record.bytes, 0);
    S3Client client(target);
    const std::string prefix = record.path.substr(std::string("s3://").size() + target.bucket.size() + 1);
    EXPECT_TRUE(client.exists(prefix + "/@.done.json"));

    // A second run in the same second must not share (or delete) the first run's prefix.
    auto second = runJob(job);
    EXPECT_EQ(second.status, RunRecord::Status::succeeded) << second.message.value_or("");
    EXPECT_NE(second.path, record.path);
    EXPECT_TRUE(client.exists(prefix + "/@.done.json"));
    // Removes what both runs uploaded, since the two prefixes lie under the job's prefix.
    client.deleteAll(target.jobPrefix(job.slug()) + "/");
}

// Two conditions decide. A manual run alerts only when manual runs are on, a scheduled one needs
// no such setting; a success also needs onSuccess, a failure does not. The first row is a manual
// success with successes on but manual runs off, so nothing is posted.
TEST_F(EngineTest, AlertsFollowTheRule) {
    struct Case {
        const char* name;
        const char* failures;  // nullptr: the dump succeeds
        bool scheduled, onSuccess, manualRuns;
        bool posted;
    };
    const Case cases[] = {
        {"manual success, manual runs off", nullptr, false, true, false, false},
        {"scheduled success, successes off", nullptr, true, false, false, false},
        {"scheduled success, successes on", nullptr, true, true, false, true},
        {"scheduled failure", "no-done", true, false, false, true},
        {"manual failure, manual runs on", "no-done", false, false, true, true},
        {"manual failure, manual runs off", "no-done", false, false, false, false},
    };
    for (const auto& c : cases) {
        // A new server for each row starts the request count at zero.
        test::WebhookServer hook;
        AlertSettings settings;
        settings.webhookURL = hook.url();
        settings.macNotification = false;
        settings.onSuccess = c.onSuccess;
        settings.manualRuns = c.manualRuns;
        settings.save();
        env.set("QUARN_STANDIN_FAIL", c.failures ? std::optional<std::string>(c.failures) : std::nullopt);
        ShellRun runner;
        auto record = runJob(fixture->job(), runner, c.scheduled);
        EXPECT_EQ(record.status, c.failures ? RunRecord::Status::failed : RunRecord::Status::succeeded)
            << c.name;
        // The count is read without waiting, so the alert has to reach the server before the run
        // returns.
        EXPECT_EQ(hook.requests().size(), c.posted ? 1u : 0u) << c.name;
    }
}

TEST_F(EngineTest, JobThroughAnSSHForward) {
    if (!test::env("QUARN_TEST_SSH_PORT")) GTEST_SKIP() << "test service not running (sshd)";
    auto profile = fixture->profile();
    test::useTestSSH(profile);
    ShellRun runner;
    // Called directly, because runJob takes the fixture's unchanged profile and would bypass the
    // forward.
    auto record = BackupEngine::run(fixture->job(), profile, false, runner, [](const ShellProgress&) {});
    // The pool outlives the test, so the tunnel is closed here, ahead of the ASSERT that would
    // leave the function on a failed run.
    SSHTunnelPool::shared().closeAll();
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    EXPECT_TRUE(fs::exists(fs::path(record.path) / "@.done.json"));
}

// A local server gets one thread per core but at least 4: 10 cores give 10, 2 cores give 4.
// Anything else gets 4. An explicit location beats the host name, and automatic detection counts a
// loopback host as local only without SSH, where the loopback address would be the near end of a
// tunnel.
TEST(EngineRules, AutoThreadsByLocation) {
    struct Case {
        const char* name;
        ConnectionLocation location;
        const char* host;
        bool ssh;
        std::int64_t cores, expected;
    };
    const Case cases[] = {
        {"local, many cores", ConnectionLocation::local, "db.example.com", false, 10, 10},
        {"local, few cores", ConnectionLocation::local, "db.example.com", false, 2, 4},
        {"online", ConnectionLocation::online, "127.0.0.1", false, 10, 4},
        {"auto, loopback", ConnectionLocation::autoDetect, "127.0.0.1", false, 12, 12},
        {"auto, loopback through ssh", ConnectionLocation::autoDetect, "127.0.0.1", true, 12, 4},
        {"auto, remote", ConnectionLocation::autoDetect, "db.example.com", false, 12, 4},
    };
    for (const auto& c : cases) {
        ConnectionProfile p;
        p.location = c.location;
        p.host = c.host;
        p.ssh.enabled = c.ssh;
        p.ssh.host = c.ssh ? "bastion" : "";
        EXPECT_EQ(BackupEngine::autoThreads(p, c.cores), c.expected) << c.name;
    }
}

// These texts decide whether a failed dump is tried again without the consistency check. The
// second one is in capitals and must still match; a lost connection must not, as it has a retry of
// its own, and neither must empty output.
TEST(EngineRules, ConsistencyFailureTexts) {
    EXPECT_TRUE(BackupEngine::isConsistencyFailure("ERROR: Consistency check has failed."));
    EXPECT_TRUE(BackupEngine::isConsistencyFailure("util.dumpSchemas: UNABLE TO LOCK TABLES: denied"));
    EXPECT_FALSE(BackupEngine::isConsistencyFailure("Error 2013: Lost connection to MySQL server"));
    EXPECT_FALSE(BackupEngine::isConsistencyFailure(""));
}

}  // namespace
}  // namespace quarn
