/*
 * Checks the record that describes an S3-style bucket: its JSON form, the region and base address
 * worked out from it, when it counts as configured, and the values handed to the shell. The
 * provider decides the defaults, and an endpoint, when given, decides the shape of the address.
 * Most tests build their record with one helper and change a single field, so a failure points to
 * that field.
 */
#include "core/model/cloud_target.h"

#include <gtest/gtest.h>

#include "core/model/record_support.h"

namespace quarn {
namespace {

using Provider = CloudTarget::Provider;

// The parameters run endpoint, region, prefix, while the record's own fields run prefix, region,
// endpoint. All three are strings, so a call written in the record's order compiles and fills the
// wrong fields.
CloudTarget target(Provider provider, std::string endpoint = "", std::string region = "",
                   std::string prefix = "") {
    return CloudTarget{*UUID::parse("44444444-4444-4444-8444-444444444444"),
                       provider,
                       "backups",
                       std::move(prefix),
                       std::move(region),
                       std::move(endpoint),
                       "AKIAEXAMPLE"};
}

TEST(CloudTarget, JSONFormRequiresAllSevenKeys) {
    const char* text = R"({
  "accessKeyID" : "AKIAEXAMPLE",
  "bucket" : "backups",
  "endpoint" : "http:\/\/127.0.0.1:9000",
  "id" : "44444444-4444-4444-8444-444444444444",
  "prefix" : "team\/db",
  "provider" : "custom",
  "region" : ""
})";
    const Json base = Json::parse(text);
    CloudTarget t = base.get<CloudTarget>();
    EXPECT_EQ(t, target(Provider::custom, "http://127.0.0.1:9000", "", "team/db"));
    Json back = t;
    // The written form must equal the input exactly, so empty values such as region are kept.
    EXPECT_EQ(back, base);
    EXPECT_EQ(back.get<CloudTarget>(), t);

    // Even keys that may hold an empty string must be present. The loop walks base and erases from
    // a copy, so its iteration isn't disturbed.
    for (const auto& [key, value] : base.items()) {
        Json missing = base;
        missing.erase(key);
        EXPECT_ANY_THROW(missing.get<CloudTarget>()) << "without " << key;
    }
    // Provider names must match in case, and an empty name isn't taken as a default.
    for (const char* provider : {"S3", "minio", ""}) {
        Json j = base;
        j["provider"] = provider;
        EXPECT_ANY_THROW(j.get<CloudTarget>()) << provider;
    }
    Json mistyped = base;
    mistyped["region"] = 1;
    EXPECT_ANY_THROW(mistyped.get<CloudTarget>());
    // Changes only the access key, to show that it takes part in equality.
    EXPECT_NE(target(Provider::s3), [] {
        auto t = target(Provider::s3);
        t.accessKeyID = "OTHER";
        return t;
    }());
}

// An empty region falls back to a default set by the provider; a given one is used as it is.
TEST(CloudTarget, ResolvedRegion) {
    struct Case {
        Provider provider;
        const char* region;
        const char* expected;
    } cases[] = {
        {Provider::b2, "", "us-west-004"},        {Provider::r2, "", "auto"},
        {Provider::s3, "", "us-east-1"},          {Provider::custom, "", "us-east-1"},
        {Provider::s3, "eu-west-1", "eu-west-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(target(c.provider, "", c.region).resolvedRegion(), c.expected) << rawValue(c.provider);
}

// Without an endpoint, s3 puts the bucket in front of the host name and the others have no
// address. With one, the bucket is added to the path, even for s3. One trailing slash is removed
// first: an endpoint ending in two keeps one, and the joining slash makes it two again before the
// bucket.
TEST(CloudTarget, BaseURL) {
    struct Case {
        const char* name;
        CloudTarget target;
        std::optional<std::string> expected;
    } cases[] = {
        {"s3 virtual-hosted", target(Provider::s3), "https://backups.s3.us-east-1.amazonaws.com"},
        {"s3 virtual-hosted, region", target(Provider::s3, "", "eu-central-1"),
         "https://backups.s3.eu-central-1.amazonaws.com"},
        {"s3 with endpoint is path style", target(Provider::s3, "https://s3.example.test"),
         "https://s3.example.test/backups"},
        {"port and one trailing slash", target(Provider::custom, "http://127.0.0.1:9000/"),
         "http://127.0.0.1:9000/backups"},
        {"only one slash removed", target(Provider::custom, "http://127.0.0.1:9000//"),
         "http://127.0.0.1:9000//backups"},
        {"endpoint with a path", target(Provider::b2, "https://gw.example.test/s3"),
         "https://gw.example.test/s3/backups"},
        {"r2 endpoint", target(Provider::r2, "https://acct.r2.example.test"),
         "https://acct.r2.example.test/backups"},
        {"no endpoint, not s3", target(Provider::r2), std::nullopt},
        {"not a URL", target(Provider::custom, "not a url"), std::nullopt},
        {"no scheme", target(Provider::custom, "minio:9000 x"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.target.baseURL(), c.expected) << c.name;

    // A bucket or region that would move the host or the path gives no address at all.
    for (const char* bucket :
         {"evil.example.test/x", "a?b", "a#b", "user@evil.example.test", "a:1", "a b", "a%2F"}) {
        auto t = target(Provider::s3);
        t.bucket = bucket;
        EXPECT_EQ(t.baseURL(), std::nullopt) << bucket;
        // The same bucket is tried again in the path, since the two address shapes are built
        // differently and both must refuse it.
        t.endpoint = "https://s3.example.test";
        EXPECT_EQ(t.baseURL(), std::nullopt) << bucket << " (path style)";
    }
    // A region matters only where it becomes part of the host name. With an endpoint it isn't in
    // the address, so the odd region in the next check does no harm.
    EXPECT_EQ(target(Provider::s3, "", "eu/../x").baseURL(), std::nullopt);
    EXPECT_EQ(target(Provider::s3, "https://s3.example.test", "any/thing").baseURL(),
              "https://s3.example.test/backups");
    EXPECT_EQ(
        [] {
            auto t = target(Provider::s3);
            // Dots, hyphens and underscores are accepted in a bucket name.
            t.bucket = "my.dotted-bucket_1";
            return t.baseURL();
        }(),
        "https://my.dotted-bucket_1.s3.us-east-1.amazonaws.com");
}

TEST(CloudTarget, ConfiguredPrefixAndShellValues) {
    EXPECT_TRUE(target(Provider::s3).isConfigured());
    // These providers have no built-in address, so they need an endpoint as well as a bucket and
    // an access key.
    for (Provider p : {Provider::r2, Provider::b2, Provider::custom}) {
        EXPECT_FALSE(target(p).isConfigured()) << rawValue(p);
        EXPECT_TRUE(target(p, "https://e.example.test").isConfigured()) << rawValue(p);
    }
    auto noKey = target(Provider::s3);
    noKey.accessKeyID = "";
    EXPECT_FALSE(noKey.isConfigured());
    auto noBucket = target(Provider::s3);
    noBucket.bucket = "";
    EXPECT_FALSE(noBucket.isConfigured());

    // Empty pieces of the prefix are dropped, so neither a leading nor a double slash reaches the
    // object names.
    struct Case {
        const char* prefix;
        const char* expected;
    } prefixes[] = {
        {"", "nightly"},
        {"/", "nightly"},
        {"///", "nightly"},
        {"/backups//prod/", "backups/prod/nightly"},
        {"team/db", "team/db/nightly"},
    };
    for (const auto& c : prefixes)
        EXPECT_EQ(target(Provider::s3, "", "", c.prefix).jobPrefix("nightly"), c.expected) << c.prefix;

    // Unlike the job prefix, an object key is shown untouched: its double slash is part of the
    // name.
    EXPECT_EQ(target(Provider::s3).displayURL("a//b/@.json"), "s3://backups/a//b/@.json");
    // The region is the resolved one, here the s3 default, and the endpoint key is left out when
    // there is no endpoint.
    EXPECT_EQ(target(Provider::s3).shellOptions(),
              Json::parse(R"({"s3BucketName":"backups","s3Region":"us-east-1"})"));
    EXPECT_EQ(
        target(Provider::custom, "http://127.0.0.1:9000", "eu").shellOptions(),
        Json::parse(
            R"({"s3BucketName":"backups","s3Region":"eu","s3EndpointOverride":"http://127.0.0.1:9000"})"));
    // Stored secrets are looked up under this name, so changing it would lose the ones already
    // saved.
    EXPECT_EQ(CloudTarget::keychainService, "app.quarn.cloud");
    EXPECT_EQ(label(Provider::custom), "S3-compatible (MinIO, Wasabi, DigitalOcean…)");
    EXPECT_EQ(endpointHint(Provider::s3), "");
    EXPECT_EQ(allCases<Provider>(),
              (std::vector<Provider>{Provider::s3, Provider::r2, Provider::b2, Provider::custom}));
}

}  // namespace
}  // namespace quarn
