// Bucket storage of a backup run against the S3 test service, with the secret in the test keychain.
#include <gtest/gtest.h>

#include "backup/s3_fixture.h"
#include "core/backup/backup_engine.h"
#include "core/backup/backup_storage.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "support/harness.h"

namespace quarn {
namespace {

class StorageBucket : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come first, because fromEnv() is dereferenced below without a check.
        QUARN_REQUIRE_SERVICE("QUARN_TEST_S3_ENDPOINT");
        QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE");
        svc = *test::S3Service::fromEnv();
        job.id = UUID::random();
        job.name = "Nightly";
        // The extra slashes are deliberate: jobPrefix() has to turn this into a prefix to which
        // "/" and a folder name can be added. The unique part keeps runs apart in a shared bucket.
        job.cloud = svc.target("/" + test::uniquePrefix("store") + "//backups/");
        Keychain::setCloudSecret(svc.secretKey, job.cloud->id);
        prefix = job.cloud->jobPrefix(job.slug());
    }
    void TearDown() override {
        // An empty secret removes the entry. The check matters when SetUp ended before job.cloud
        // was set, since TearDown runs even then.
        if (job.cloud) Keychain::setCloudSecret("", job.cloud->id);
    }
    BackupEngine::Storage storage(const std::string& stamp) const { return {job, prefix + "/" + stamp}; }

    test::S3Service svc;
    BackupJob job;
    std::string prefix;
};

TEST_F(StorageBucket, PrepareCompleteSizeAndRemove) {
    auto s = storage("2025-03-01T10-00-00");
    s.prepare();
    test::putObjects(svc, {{s.output + "/@.json", "{}"},
                           {s.output + "/shop/a/b/chunk", std::string(100, 'x')},
                           {s.output + "/shop@t.tsv", "12345"}});
    EXPECT_FALSE(s.isComplete());
    test::putObject(svc, s.output + "/@.done.json", "not even JSON");
    // The presence of the object decides; its content isn't parsed.
    EXPECT_TRUE(s.isComplete());
    // The sum covers objects at any depth, and the completion marker too: 13 is the length of "not
    // even JSON".
    EXPECT_EQ(s.size(), 2 + 100 + 5 + 13);
    s.removePartial();
    EXPECT_FALSE(s.isComplete());
    EXPECT_EQ(s.size(), 0);
    storage("never-written").removePartial();  // nothing there: nothing happens
}

TEST_F(StorageBucket, RetentionThroughTheCatalog) {
    job.retention.keepLast = 1;
    // Three complete dumps, of which keep-last 1 leaves the one of minute 3. The unfinished dump
    // of minute 4 is newer, yet it neither takes that place nor gets deleted.
    for (int m : {1, 2, 3}) {
        std::string folder = prefix + "/2025-03-01T10-0" + std::to_string(m) + "-00";
        test::putObjects(svc, {{folder + "/@.json", "{}"}, {folder + "/@.done.json", "{}"}});
    }
    test::putObject(svc, prefix + "/2025-03-01T10-04-00/@.json", "{}");  // still being written
    storage("2025-03-01T10-03-00").applyRetention();
    S3Client client = svc.client(*job.cloud);
    // With "/" as delimiter the listing returns one prefix per dump folder instead of single
    // objects.
    auto listing = client.list(prefix + "/", std::string("/"));
    EXPECT_EQ(listing.prefixes,
              (std::vector<std::string>{prefix + "/2025-03-01T10-03-00/", prefix + "/2025-03-01T10-04-00/"}));
}

TEST_F(StorageBucket, FailuresReachTheRun) {
    auto wrong = job;
    // A new id gives this copy its own keychain entry, so the wrong secret doesn't replace the one
    // that the fixture's job still needs.
    wrong.cloud->id = UUID::random();
    Keychain::setCloudSecret("wrong secret", wrong.cloud->id);
    BackupEngine::Storage bad{wrong, prefix + "/x"};
    const S3Client client = svc.client(*job.cloud);
    test::putObject(svc, prefix + "/x/@.json", "{}");  // what a partial dump left
    try {
        bad.prepare();
        FAIL() << "a wrong secret was accepted";
    } catch (const S3Client::S3Error& e) {
        EXPECT_EQ(e.code(), 403);
    }
    // A refusal must not pass for "incomplete", so it is thrown instead of returning false.
    EXPECT_THROW(bad.isComplete(), S3Client::S3Error);
    bad.removePartial();  // refused by the bucket, and quietly so
    EXPECT_TRUE(client.exists(prefix + "/x/@.json")) << "a refused clean-up deletes nothing";
    // From here on the copy has no secret at all, which is a different failure from a wrong one.
    Keychain::setCloudSecret("", wrong.cloud->id);

    BackupEngine::Storage missing{wrong, prefix + "/x"};
    try {
        missing.prepare();
        FAIL() << "no secret, yet prepared";
    } catch (const QuarnError& e) {
        EXPECT_STREQ(e.what(), "The cloud secret key is missing. Enter it in the backup job.");
    }
    missing.removePartial();  // no secret: no request at all
    EXPECT_TRUE(client.exists(prefix + "/x/@.json"));
    storage("x").removePartial();
    EXPECT_TRUE(client.list(prefix + "/x/").objects.empty()) << "the right secret clears the prefix";

    auto unset = job;
    // The copy keeps the id with a valid secret, so the empty bucket name alone causes the error.
    unset.cloud->bucket = "";
    try {
        BackupEngine::Storage{unset, "x"}.prepare();
        FAIL();
    } catch (const QuarnError& e) {
        EXPECT_STREQ(e.what(), "Cloud storage isn't fully set up (bucket, keys and endpoint).");
    }
}

}  // namespace
}  // namespace quarn
