// Bucket runs of one job that start in the same second, against the test S3 service: they never
// share a prefix, a failing one deletes only what it wrote, and a failed prefix check is an error,
// never "empty".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backup/s3_fixture.h"
#include "backup/s3_nocond_front.h"
#include "core/backup/backup_engine.h"
#include "core/backup/dump_metadata.h"
#include "core/storage/keychain.h"
#include "core/storage/record_stores.h"
#include "core/storage/stores.h"
#include "support/backup_fixture.h"
#include "support/cli_runner.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Faults of the test S3 service (scripts/services/s3_server.py).
void armFault(const test::S3Service& s3, const nlohmann::json& fault) {
    platform::http::Request req;
    req.method = "POST";
    req.url = s3.endpoint + "/quarn-test/faults";
    req.body = fault.dump();
    ASSERT_EQ(platform::http::send(req).status, 200);
}

nlohmann::json faults(const test::S3Service& s3) {
    platform::http::Request req;
    req.url = s3.endpoint + "/quarn-test/faults";
    return nlohmann::json::parse(platform::http::send(req).body);
}

void clearFaults(const test::S3Service& s3) {
    platform::http::Request req;
    req.method = "DELETE";
    req.url = s3.endpoint + "/quarn-test/faults";
    platform::http::send(req);
}

// Returns just after a whole second begins, so runs started now share their start second.
void alignToASecond() {
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + 20ms);
}

class SharedBucketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
        if (!test::env("QUARN_TEST_SECRET_SERVICE"))
            GTEST_SKIP() << "test service not running (Secret Service)";
        auto s = test::S3Service::fromEnv();
        if (!s) GTEST_SKIP() << "test service not running (S3)";
        s3 = *s;
        clearFaults(s3);
        fixture = std::make_unique<test::BackupFixture>("quarn_cli_bucket_test");
        target = s3.target(test::uniquePrefix("cli-same-second"));
        Keychain::setCloudSecret(s3.secretKey, target.id);
        job = fixture->job();
        job.cloud = target;
        job.retention.keepLast = 0;  // other machines' dumps in these tests are never pruned
        Stores::connections().save({fixture->profile()});
        Stores::jobs().save({job});
        jobPrefix = target.jobPrefix(job.slug());
    }
    void TearDown() override {
        if (!fixture) return;
        clearFaults(s3);
        try {
            s3.client(target).deleteAll(jobPrefix + "/");
        } catch (...) {
        }
        Keychain::remove(std::string(CloudTarget::keychainService), target.id.uuidString());
    }

    std::unique_ptr<test::RunningCli> start(platform::Environment extra = {}) {
        return startIn(fixture->dataFolder(), std::move(extra));
    }
    std::unique_ptr<test::RunningCli> startIn(const fs::path& dataFolder, platform::Environment extra = {}) {
        extra["QUARN_HOME"] = dataFolder.string();
        extra["QUARN_MYSQLSH"] = fixture->standIn().string();
        std::vector<std::string> unset;
        if (!extra.count("QUARN_STANDIN_FAIL")) unset.push_back("QUARN_STANDIN_FAIL");
        return std::make_unique<test::RunningCli>(std::vector<std::string>{"run", job.id.uuidString()}, extra,
                                                  unset);
    }

    // A second data folder (another user of this machine, or another machine) with the same
    // connection and job.
    fs::path otherDataFolder() {
        const fs::path other = fixture->home() / "other-data";
        fs::create_directories(other);
        for (const char* name : {"connections.json", "jobs.json"})
            fs::copy_file(fixture->dataFolder() / name, other / name, fs::copy_options::overwrite_existing);
        return other;
    }

    std::map<std::string, std::int64_t> objectsUnder(const std::string& prefix) {
        std::map<std::string, std::int64_t> out;
        for (const auto& o : s3.client(target).list(prefix).objects) out[o.key] = o.size;
        return out;
    }
    std::string keyOf(const RunRecord& r) {
        const std::string lead = "s3://" + target.bucket + "/";
        EXPECT_EQ(r.path.rfind(lead, 0), 0u) << r.path;
        return r.path.substr(lead.size());
    }
    const RunRecord* recordWith(const std::vector<RunRecord>& history, RunRecord::Status status) {
        for (const auto& r : history)
            if (r.status == status) return &r;
        return nullptr;
    }
    // The succeeded run's dump is whole (completion file, its recorded size) and no run left a
    // reservation object or a lock file behind.
    void expectIntact(const RunRecord& ok) {
        const auto objects = objectsUnder(keyOf(ok) + "/");
        EXPECT_TRUE(objects.count(keyOf(ok) + "/@.done.json")) << ok.path;
        EXPECT_TRUE(objects.count(keyOf(ok) + "/@.json")) << ok.path;
        std::int64_t total = 0;
        for (const auto& [k, size] : objects) total += size;
        EXPECT_EQ(ok.bytes, total);
        for (const auto& [k, size] : objectsUnder(jobPrefix + "/"))
            EXPECT_FALSE(k.ends_with(".reserved")) << k;
        const fs::path locks = fixture->dataFolder() / "locks";
        if (fs::exists(locks)) {
            EXPECT_TRUE(fs::is_empty(locks));
        }
    }

    test::S3Service s3;
    std::unique_ptr<test::BackupFixture> fixture;
    CloudTarget target;
    BackupJob job;
    std::string jobPrefix;
};

TEST_F(SharedBucketTest, AFailingRunOfTheSameSecondDeletesOnlyItsOwnDump) {
    alignToASecond();
    auto a = start();
    // The other run writes its objects after the first finished, then fails (no completion file)
    // and cleans up.
    auto b = start({{"QUARN_STANDIN_FAIL", "hang,no-done"}, {"QUARN_STANDIN_HANG_SECONDS", "1.5"}});
    auto outA = a->wait();
    auto outB = b->wait();
    EXPECT_EQ(outA.status.code, 0) << outA.out << outA.err;
    EXPECT_EQ(outB.status.code, 1) << outB.out << outB.err;
    EXPECT_NE(outB.err.find("failed: Dump did not complete."), std::string::npos) << outB.err;

    const auto history = Stores::history().load();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].startedAt, history[1].startedAt) << "the runs did not start in one second";
    const RunRecord* ok = recordWith(history, RunRecord::Status::succeeded);
    const RunRecord* failed = recordWith(history, RunRecord::Status::failed);
    ASSERT_TRUE(ok && failed);
    EXPECT_NE(ok->path, failed->path);
    EXPECT_TRUE(objectsUnder(keyOf(*failed) + "/").empty());
    expectIntact(*ok);
}

// Two data folders, one bucket job, one second, on a storage that honours If-None-Match and on one
// that answers 501 to it: each time the succeeded run's dump is whole, and the failing run, which
// writes after the other finished and then cleans up, deleted only its own prefix. A pair that
// happened to straddle a second boundary proves nothing and is run again.
TEST_F(SharedBucketTest, TwoDataFoldersInOneSecondNeverShareAPrefix) {
    const fs::path other = otherDataFolder();
    const test::NoConditionalWritesFront front(s3);
    for (const bool conditional : {true, false}) {
        SCOPED_TRACE(conditional ? "storage that honours If-None-Match" : "storage that answers 501 to it");
        CloudTarget t = target;
        t.endpoint = conditional ? s3.endpoint : front.service().endpoint;
        job.cloud = t;
        for (const fs::path& folder : {fixture->dataFolder(), other})
            JSONFile<BackupJob>(folder / "jobs.json").save({job});
        int pairs = 0;
        for (int attempt = 0; pairs < 10 && attempt < 30; ++attempt) {
            alignToASecond();
            auto a = startIn(fixture->dataFolder());
            auto b = startIn(other,
                             {{"QUARN_STANDIN_FAIL", "hang,no-done"}, {"QUARN_STANDIN_HANG_SECONDS", "1.5"}});
            auto outA = a->wait();
            auto outB = b->wait();
            ASSERT_EQ(outA.status.code, 0) << outA.out << outA.err;
            ASSERT_EQ(outB.status.code, 1) << outB.out << outB.err;
            const RunRecord ok = JSONFile<RunRecord>(fixture->dataFolder() / "history.json").load().at(0);
            const RunRecord failed = JSONFile<RunRecord>(other / "history.json").load().at(0);
            ASSERT_EQ(ok.status, RunRecord::Status::succeeded);
            ASSERT_EQ(failed.status, RunRecord::Status::failed);
            if (ok.startedAt != failed.startedAt) continue;
            ++pairs;
            SCOPED_TRACE("pair " + std::to_string(pairs) + ": " + ok.path + " and " + failed.path);
            EXPECT_NE(ok.path, failed.path);
            EXPECT_TRUE(objectsUnder(keyOf(failed) + "/").empty());
            expectIntact(ok);
            if (HasFailure()) return;
        }
        EXPECT_EQ(pairs, 10) << "too few pairs started in one second";
    }
}

TEST_F(SharedBucketTest, ARunThatCanNoLongerShowItsReservationLeavesItsPartialDump) {
    const fs::path ready = fixture->home() / "ready.json";
    auto run = start({{"QUARN_STANDIN_FAIL", "hang,no-done"},
                      {"QUARN_STANDIN_HANG_SECONDS", "1.5"},
                      {"QUARN_STANDIN_READY", ready.string()}});
    for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(ready)) << "the stand-in never got under way";
    // Someone removes the run's reservation while MySQL Shell is connected (before it writes).
    int removed = 0;
    for (const auto& [key, size] : objectsUnder(jobPrefix + "/"))
        if (key.find(".reserved") != std::string::npos) {
            s3.client(target).deleteObject(key);
            ++removed;
        }
    ASSERT_EQ(removed, 1);
    auto out = run->wait();
    EXPECT_EQ(out.status.code, 1) << out.out << out.err;
    const RunRecord r = Stores::history().load().at(0);
    EXPECT_EQ(r.status, RunRecord::Status::failed);
    EXPECT_EQ(r.message, std::string(BackupEngine::incompleteMessage) + " The partial dump was left at " +
                             r.path + ": this run could no longer show that no other run wrote there.");
    const auto left = objectsUnder(keyOf(r) + "/");
    EXPECT_TRUE(left.count(keyOf(r) + "/@.json")) << r.path;
    EXPECT_FALSE(left.count(keyOf(r) + "/@.done.json")) << r.path;
}

TEST_F(SharedBucketTest, AFailedPrefixCheckFailsTheRunAndDeletesNothing) {
    // Both runs want the same second's prefix; the one that must fall back to "-2" gets a 503 on
    // its check of that prefix.
    armFault(s3, {{"method", "GET"},
                  {"params", {{"max-keys", "1"}}},
                  {"prefix_startswith", jobPrefix + "/"},
                  {"prefix_endswith", "-2/"},
                  {"status", 503},
                  {"times", 1}});
    alignToASecond();
    auto a = start();
    auto b = start();
    auto outA = a->wait();
    auto outB = b->wait();
    EXPECT_EQ(faults(s3).at(0).at("hits").get<int>(), 1);

    const auto history = Stores::history().load();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].startedAt, history[1].startedAt) << "the runs did not start in one second";
    const RunRecord* ok = recordWith(history, RunRecord::Status::succeeded);
    const RunRecord* failed = recordWith(history, RunRecord::Status::failed);
    ASSERT_TRUE(ok && failed) << outA.err << outB.err;
    EXPECT_EQ(failed->message, "Cloud storage said 503: Injected fault 503 for the tests");
    EXPECT_EQ(outA.status.code + outB.status.code, 1) << outA.err << outB.err;
    expectIntact(*ok);
}

TEST_F(SharedBucketTest, ADumpAlreadyInTheSameSecondIsNeverReadAsAnEmptyPrefix) {
    // Another machine's complete dumps for every second of the next half minute.
    std::vector<std::pair<std::string, std::string>> seeded;
    const auto first = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (int i = 0; i < 30; ++i) {
        const std::string folder =
            jobPrefix + "/" + BackupEngine::stampFormat().string(first + std::chrono::seconds(i));
        seeded.emplace_back(folder + "/@.json", R"({"schemas": ["shop"], "version": "2.0.1"})");
        seeded.emplace_back(folder + "/@.done.json", R"({"dataBytes": 4})");
        seeded.emplace_back(folder + "/shop@orders@@0.tsv.zst", "rows");
    }
    test::putObjects(s3, seeded);
    const auto before = objectsUnder(jobPrefix + "/");
    ASSERT_EQ(before.size(), seeded.size());

    // The one-key listing of the prefix check answers 503 once: the run fails and touches nothing.
    armFault(s3, {{"method", "GET"},
                  {"params", {{"max-keys", "1"}}},
                  {"prefix_startswith", jobPrefix + "/"},
                  {"status", 503},
                  {"times", 1}});
    auto failing = start()->wait();
    EXPECT_EQ(failing.status.code, 1) << failing.out << failing.err;
    EXPECT_NE(failing.err.find("failed: Cloud storage said 503"), std::string::npos) << failing.err;
    EXPECT_EQ(objectsUnder(jobPrefix + "/"), before);

    // Without the fault the run passes over the taken second and dumps beside it.
    auto ok = start()->wait();
    ASSERT_EQ(ok.status.code, 0) << ok.out << ok.err;
    const auto history = Stores::history().load();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].status, RunRecord::Status::succeeded);
    EXPECT_TRUE(keyOf(history[0]).ends_with("-2")) << history[0].path;
    auto after = objectsUnder(jobPrefix + "/");
    for (const auto& [k, size] : before) EXPECT_EQ(after.count(k), 1u) << k;
    expectIntact(history[0]);
}

}  // namespace
}  // namespace quarn
