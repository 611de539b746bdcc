// The cloud catalog and bucket retention against the S3 test service.
#include <gtest/gtest.h>

#include <algorithm>

#include "backup/s3_fixture.h"
#include "core/backup/cloud_catalog.h"
#include "support/harness.h"

namespace quarn {
namespace {

using Objects = std::vector<std::pair<std::string, std::string>>;

// A dump folder: "@.json" beginning at the given minute, a data file, and "@.done.json" when complete.
void addDump(Objects& objects, const std::string& folder, int minute, bool complete) {
    // Holds the 19 characters of the shell's date form and the terminating zero. "%02d" keeps the
    // minute at two digits, so minute 5 gives "2025-03-01 10:05:00".
    char begin[32];
    std::snprintf(begin, sizeof begin, "2025-03-01 10:%02d:00", minute);
    objects.emplace_back(folder + "/@.json",
                         std::string("{\"begin\": \"") + begin + "\", \"schemas\": [\"shop\"]}");
    // Ten bytes of content, matching the dataBytes that "@.done.json" claims below.
    objects.emplace_back(folder + "/shop@orders@@0.tsv.zst", "0123456789");
    if (complete) objects.emplace_back(folder + "/@.done.json", "{\"dataBytes\": 10}");
}

// Sorted, so that the result can be compared with a sorted list of expected keys whatever order
// the listing has.
std::vector<std::string> keys(const S3Client& client, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& o : client.list(prefix).objects) out.push_back(o.key);
    std::sort(out.begin(), out.end());
    return out;
}

// A dump without a cloudKey shows up as "?", which makes the comparison fail with readable output
// instead of throwing.
std::vector<std::string> folders(const std::vector<DumpInfo>& dumps) {
    std::vector<std::string> out;
    for (const auto& d : dumps) out.push_back(d.cloudKey.value_or("?"));
    return out;
}

class CloudCatalogService : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come before the next line, which dereferences what fromEnv() returns.
        QUARN_REQUIRE_SERVICE("QUARN_TEST_S3_ENDPOINT");
        svc = *test::S3Service::fromEnv();
        // A fresh prefix keeps objects from other tests and earlier runs in the same bucket out of
        // the listings.
        job = test::uniquePrefix("jobs") + "/nightly";
    }
    S3Client client() const { return svc.client(svc.target()); }
    test::S3Service svc;
    std::string job;
};

// Dumps are uploaded in the order 1, 3, 2 and must come back newest first, so neither upload order
// nor key order would pass. The stray object and the folder without "@.json" must not appear.
TEST_F(CloudCatalogService, ListsAndDescribesDumps) {
    Objects objects;
    addDump(objects, job + "/2025-03-01T10-01-00", 1, true);
    addDump(objects, job + "/2025-03-01T10-03-00", 3, false);
    addDump(objects, job + "/2025-03-01T10-02-00", 2, true);
    objects.emplace_back(job + "/2025-03-01T10-02-00/@.users.sql", "--");
    objects.emplace_back(job + "/2025-03-01T10-02-00/nested/deeper/part", "xyz");
    objects.emplace_back(job + "/stray-object.txt", "lies directly in the job folder");
    objects.emplace_back(job + "/not-a-dump/readme", "no @.json here");
    test::putObjects(svc, objects);

    auto c = client();
    auto dumps = CloudCatalog::dumps(c, job);
    EXPECT_EQ(folders(dumps),
              (std::vector<std::string>{job + "/2025-03-01T10-03-00", job + "/2025-03-01T10-02-00",
                                        job + "/2025-03-01T10-01-00"}));
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_FALSE(dumps[0].complete);
    const DumpInfo& d = dumps[1];
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.url, "s3://" + svc.bucket + "/" + job + "/2025-03-01T10-02-00");
    // The id is the path of the URL: the scheme and bucket are gone and the leading slash stays.
    EXPECT_EQ(d.id(), "/" + job + "/2025-03-01T10-02-00");
    EXPECT_EQ(d.schemas, std::vector<std::string>{"shop"});
    EXPECT_EQ(d.dataBytes, 10);
    EXPECT_TRUE(d.hasUsers);  // from the listing; "@.json" names no users
    EXPECT_FALSE(d.hasChecksums);
    EXPECT_TRUE(d.isCloud());
    EXPECT_EQ(d.cloud->bucket, svc.bucket);
    // Every object under the folder counts, metadata included.
    std::int64_t expected = 0;
    // For this dump the sum is 53 + 10 + 17 bytes from addDump, 2 for the users file and 3 for the
    // nested part: 85, against a dataBytes of 10. The slash after the folder name keeps out keys
    // that merely start alike.
    for (const auto& [k, body] : objects)
        if (k.starts_with(job + "/2025-03-01T10-02-00/")) expected += static_cast<std::int64_t>(body.size());
    EXPECT_EQ(d.diskBytes, expected);

    // A prefix with nothing below it gives an empty list, not an error.
    EXPECT_TRUE(CloudCatalog::dumps(c, test::uniquePrefix("empty")).empty());
}

// Both dumps begin at the same minute, so the date can't order them. "b-copy" is uploaded first to
// show that upload order plays no part.
TEST_F(CloudCatalogService, EqualDatesKeepTheBucketOrder) {
    Objects objects;
    addDump(objects, job + "/b-copy", 5, true);
    addDump(objects, job + "/a-copy", 5, true);
    test::putObjects(svc, objects);
    // The bucket lists folders in key order.
    EXPECT_EQ(folders(CloudCatalog::dumps(client(), job)),
              (std::vector<std::string>{job + "/a-copy", job + "/b-copy"}));
}

// Keeps the newest keepLast complete dumps. Zero switches pruning off instead of deleting
// everything, and an incomplete dump neither uses up a place nor gets deleted: with keep 1 and m3
// incomplete, m2 stays and m1 goes.
TEST_F(CloudCatalogService, RetentionDeletesOnlyOldCompleteDumps) {
    struct Case {
        const char* name;
        std::int64_t keepLast;
        std::vector<bool> completeOldestFirst;
        std::vector<int> deletedMinutes;
    } cases[] = {
        {"three complete, keep 2", 2, {true, true, true}, {1}},
        {"three complete, keep 3", 3, {true, true, true}, {}},
        {"three complete, keep 5", 5, {true, true, true}, {}},
        {"keep 0", 0, {true, true, true}, {}},
        {"newest incomplete does not count", 1, {true, true, false}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works under its own prefix, so what an earlier case left behind doesn't count.
        std::string prefix = test::uniquePrefix("ret") + "/job";
        Objects objects;
        // Index i becomes folder m(i + 1) beginning at minute i + 1, which makes the first entry
        // the oldest and lets deletedMinutes name folders directly.
        for (size_t i = 0; i < c.completeOldestFirst.size(); ++i)
            addDump(objects, prefix + "/m" + std::to_string(i + 1), static_cast<int>(i + 1),
                    c.completeOldestFirst[i]);
        objects.emplace_back(prefix + "/m0/readme", "a folder without @.json is never touched");
        test::putObjects(svc, objects);
        auto cl = client();
        CloudCatalog::applyRetention(RetentionPolicy{c.keepLast}, cl, prefix);
        std::vector<std::string> expected;
        for (const auto& [k, body] : objects) {
            bool deleted = false;
            // The closing slash ties the match to one folder; without it "m1" would also match
            // "m10".
            for (int m : c.deletedMinutes) deleted |= k.starts_with(prefix + "/m" + std::to_string(m) + "/");
            if (!deleted) expected.push_back(k);
        }
        std::sort(expected.begin(), expected.end());
        // Compares the full set of keys left, so a dump that should have gone and an object that
        // should have stayed both show.
        EXPECT_EQ(keys(cl, prefix + "/"), expected);
    }
}

}  // namespace
}  // namespace quarn
