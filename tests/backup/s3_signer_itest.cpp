// Our SigV4 pieces against botocore's signer, an independent implementation, at a fixed time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backup/internal/s3_signing.h"
#include "core/backup/s3_client.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/harness.h"

namespace quarn {
namespace {

// The request URL is origin, basePath, a slash, the encoded key and then the query. basePath holds
// the bucket for path-style addresses and is empty when the bucket is in the host name.
struct Case {
    const char* name;
    const char* method;
    const char* origin;
    const char* basePath;
    const char* key;
    S3Query query;
    const char* region;
};

TEST(S3SignerOracle, MatchesBotocore) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_S3_PYTHON");
    // S3 keys are not normalised like file paths, so empty and dot segments must survive into the
    // signed path. The last case repeats the name a with values out of order: SigV4 sorts equal
    // names by value, so a=a has to come before a=b%20c.
    const Case cases[] = {
        {"empty key lists the bucket",
         "GET",
         "http://127.0.0.1:9000",
         "/bucket",
         "",
         {{"list-type", "2"}, {"prefix", ""}},
         "us-east-1"},
        {"space plus and non-ascii",
         "GET",
         "http://127.0.0.1:9000",
         "/bucket",
         "dir/a b+c\xC3\xA9\xE6\x97\xA5.sql",
         {},
         "eu-west-1"},
        {"empty path segments", "HEAD", "http://127.0.0.1:9000", "/bucket", "a//b///c/", {}, "us-east-1"},
        {"reserved characters",
         "DELETE",
         "http://127.0.0.1:9000",
         "/bucket",
         "k/!*'();:@&=$,?#[]%",
         {},
         "auto"},
        {"dot segments kept", "GET", "http://127.0.0.1:9000", "/bucket", "a/./b/../c", {}, "us-east-1"},
        {"query with empty value and slash",
         "GET",
         "http://localhost:4566",
         "/b",
         "",
         {{"prefix", "jobs/nightly/"}, {"delimiter", "/"}, {"list-type", "2"}, {"max-keys", ""}},
         "us-west-004"},
        {"continuation token",
         "GET",
         "http://127.0.0.1:9000",
         "/bucket",
         "",
         {{"list-type", "2"},
          {"prefix", "p/"},
          {"continuation-token", "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=+ab"}},
         "us-east-1"},
        {"virtual hosted without port",
         "GET",
         "https://bkt.s3.us-east-1.amazonaws.com",
         "",
         "x y",
         {},
         "us-east-1"},
        {"endpoint path",
         "GET",
         "https://minio.example:9443",
         "/base/bucket",
         "\xF0\x9F\x90\xAC/file",
         {{"a", "b c"}, {"a", "a"}},
         "us-east-1"},
    };
    // 2025-03-01T02:30:00Z
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1740796200));
    // No request is sent to these origins, so the credentials only need to be the same on both
    // sides.
    const std::string access = "AKIDEXAMPLE", secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

    nlohmann::json input = nlohmann::json::array();
    std::vector<S3Signing::Parts> ours;
    for (const auto& c : cases) {
        // The slash is added even for an empty key, which gives /bucket/; with an empty basePath
        // the key "x y" gives /x%20y.
        std::string path = std::string(c.basePath) + "/" + S3Signing::encodeKey(c.key);
        std::string q = S3Signing::encodeQuery(c.query);
        std::string url = std::string(c.origin) + path + (q.empty() ? "" : "?" + q);
        ours.push_back(S3Signing::sigv4(c.method, url, path, q, access, secret, c.region, when, "s3"));
        // The oracle gets our timestamp so that both sides sign the same second. sigv4 above runs
        // with its default payload argument, which has to agree with the emptyPayloadHash sent
        // here.
        input.push_back({{"method", c.method},
                         {"url", url},
                         {"region", c.region},
                         {"access", access},
                         {"secret", secret},
                         {"timestamp", ours.back().timestamp},
                         {"payloadHash", std::string(S3Signing::emptyPayloadHash)}});
    }

    std::string out, err;
    platform::Process::Options o;
    // Dereferenced without a check, so the requirement at the top of the test must stay ahead of
    // it.
    o.program = *test::env("QUARN_TEST_S3_PYTHON");
    o.arguments = {(test::sourceDir() / "tests/backup/s3_sigv4_oracle.py").string()};
    o.onOutput = [&](std::string_view s) { out.append(s); };
    o.onError = [&](std::string_view s) { err.append(s); };
    auto p = platform::Process::spawn(o);
    p->writeInput(input.dump());
    // All cases travel as one JSON array. Closing the input marks its end; a child reading to the
    // end would otherwise never finish, and wait would hang.
    p->closeInput();
    ASSERT_TRUE(p->wait().succeeded()) << err;
    auto expected = nlohmann::json::parse(out);
    // Results are matched to cases by position, so the count is asserted before the loop indexes
    // into them.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each value is built from the one before: the string to sign contains a hash of the
        // canonical request, and the authorization contains the signature of that string. The
        // first mismatch therefore shows the stage where the two signers part.
        EXPECT_EQ(ours[i].canonicalRequest, expected[i]["canonicalRequest"].get<std::string>());
        EXPECT_EQ(ours[i].stringToSign, expected[i]["stringToSign"].get<std::string>());
        EXPECT_EQ(ours[i].authorization, expected[i]["authorization"].get<std::string>());
    }
}

}  // namespace
}  // namespace quarn
