// The client against the S3 test service, which checks every signature.
#include <gtest/gtest.h>

#include <algorithm>

#include "backup/s3_fixture.h"
#include "core/backup/s3_client.h"
#include "core/storage/quarn_error.h"
#include "support/harness.h"

namespace quarn {
namespace {

#define REQUIRE_S3()                                 \
    QUARN_REQUIRE_SERVICE("QUARN_TEST_S3_ENDPOINT"); \
    auto svc = *test::S3Service::fromEnv()

TEST(S3ClientService, WrongSecretIsRefused) {
    REQUIRE_S3();
    S3Client client(svc.target("anything"), "not-the-secret");
    try {
        client.check();
        FAIL() << "accepted a wrong secret";
    } catch (const S3Client::S3Error& e) {
        EXPECT_EQ(e.code(), 403);
        EXPECT_STREQ(
            e.what(),
            "Cloud storage said 403: The request signature we calculated does not match the signature you "
            "provided. Check your key and signing method.");
    }
    auto other = svc.target();
    other.accessKeyID = "AKIANOSUCHKEY0000000";
    EXPECT_THROW(S3Client(other, svc.secretKey).check(), S3Client::S3Error);
}

TEST(S3ClientService, ListsReadsTestsAndDeletesAwkwardKeys) {
    REQUIRE_S3();
    std::string p = test::uniquePrefix("awkward");
    std::vector<std::pair<std::string, std::string>> objects = {
        {p + "/a b/@.json", "{}"}, {p + "/x+y/\xC3\xA9t\xC3\xA9.sql", "12345"},
        {p + "/q?&=#%/k", "1"},    {p + "/dots/./../k", "22"},
        {p + "/top.txt", "abc"},
    };
    test::putObjects(svc, objects);
    S3Client client = svc.client(svc.target(p));
    client.check();

    auto all = client.list(p + "/");
    ASSERT_EQ(all.objects.size(), objects.size());
    for (const auto& [key, body] : objects) {
        SCOPED_TRACE(key);
        auto it = std::find_if(all.objects.begin(), all.objects.end(),
                               [&](const S3Object& o) { return o.key == key; });
        ASSERT_NE(it, all.objects.end());
        EXPECT_EQ(it->size, static_cast<std::int64_t>(body.size()));
        EXPECT_TRUE(client.exists(key));
        EXPECT_EQ(client.get(key), body);
    }

    auto folders = client.list(p + "/", "/");
    EXPECT_EQ(folders.objects, (std::vector<S3Object>{{p + "/top.txt", 3}}));
    std::vector<std::string> expected = {p + "/a b/", p + "/dots/", p + "/q?&=#%/", p + "/x+y/"};
    EXPECT_EQ(folders.prefixes, expected);

    EXPECT_FALSE(client.exists(p + "/no such key"));
    try {
        client.get(p + "/no such key");
        FAIL();
    } catch (const S3Client::S3Error& e) {
        EXPECT_EQ(e.code(), 404);
    }

    client.deleteObject(p + "/x+y/\xC3\xA9t\xC3\xA9.sql");
    EXPECT_FALSE(client.exists(p + "/x+y/\xC3\xA9t\xC3\xA9.sql"));
    // The key with dot segments is listed but left alone (a proxy could resolve it elsewhere).
    std::vector<std::string> leftAlone;
    EXPECT_EQ(client.deleteAll(p + "/", &leftAlone), 4);
    EXPECT_EQ(leftAlone, std::vector<std::string>{p + "/dots/./../k"});
    EXPECT_EQ(client.list(p + "/").objects, (std::vector<S3Object>{{p + "/dots/./../k", 2}}));
    client.deleteObject(p + "/dots/./../k");
    EXPECT_TRUE(client.list(p + "/").objects.empty());
}

TEST(S3ClientService, ConditionalWriteOnlyWhenAbsent) {
    REQUIRE_S3();
    const std::string key = test::uniquePrefix("reserve") + ".reserved";
    S3Client client = svc.client(svc.target());
    EXPECT_TRUE(client.isEmpty(key));
    EXPECT_EQ(client.putIfAbsent(key, R"({"run": "a"})"), S3Client::ConditionalPut::written);
    EXPECT_EQ(client.putIfAbsent(key, R"({"run": "b"})"), S3Client::ConditionalPut::alreadyThere);
    EXPECT_EQ(client.get(key), R"({"run": "a"})");
    EXPECT_FALSE(client.isEmpty(key));
    client.deleteObject(key);
    EXPECT_TRUE(client.isEmpty(key));
}

TEST(S3ClientService, PagesPastAThousandKeysAndDeletesTwoThousand) {
    REQUIRE_S3();
    std::string p = test::uniquePrefix("many");
    std::vector<std::pair<std::string, std::string>> objects;
    for (int i = 0; i < 2000; ++i)
        objects.emplace_back(p + "/d" + std::to_string(i % 3) + "/k" + std::to_string(i), "x");
    test::putObjects(svc, objects, 12);
    S3Client client = svc.client(svc.target());
    auto listing = client.list(p + "/");
    ASSERT_EQ(listing.objects.size(), 2000u);
    std::set<std::string> keys;
    for (const auto& o : listing.objects) keys.insert(o.key);
    EXPECT_EQ(keys.size(), 2000u);
    EXPECT_EQ(client.list(p + "/", "/").prefixes.size(), 3u);

    EXPECT_EQ(client.deleteAll(p + "/"), 2000);
    EXPECT_TRUE(client.list(p + "/").objects.empty());
}

}  // namespace
}  // namespace quarn
