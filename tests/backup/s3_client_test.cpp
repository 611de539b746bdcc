#include "core/backup/s3_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "core/backup/internal/s3_signing.h"
#include "core/storage/quarn_error.h"
#include "support/http_server.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;
using test::Reply;
using test::SeenRequest;

CloudTarget targetAt(const std::string& endpoint, std::string bucket = "bucket") {
    return CloudTarget{
        UUID::random(), CloudTarget::Provider::custom, std::move(bucket), "", "eu-central-1", endpoint,
        "AKIDTEST"};
}

std::string listPage(const std::vector<std::string>& keys, std::optional<std::string> next,
                     const std::vector<std::string>& prefixes = {}) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Name>bucket</Name><Prefix>ignored/</Prefix>";
    x += next ? "<IsTruncated>true</IsTruncated><NextContinuationToken>" + *next + "</NextContinuationToken>"
              : "<IsTruncated>false</IsTruncated>";
    for (const auto& k : keys) x += "<Contents><Key>" + k + "</Key><Size>7</Size></Contents>";
    for (const auto& p : prefixes) x += "<CommonPrefixes><Prefix>" + p + "</Prefix></CommonPrefixes>";
    return x + "</ListBucketResult>";
}

std::string queryValue(const std::string& target, const std::string& name) {
    auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t amp = rest.find('&', pos);
        std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

TEST(S3Signing, Encoding) {
    struct Case {
        const char* name;
        std::string key;
        std::string expected;
    } cases[] = {
        {"empty key", "", ""},
        {"space", "a/b c", "a/b%20c"},
        {"plus and non-ascii", "x+\xC3\xA9", "x%2B%C3%A9"},
        {"doubled slash keeps the empty piece", "a//b", "a//b"},
        {"leading and trailing slash", "/a/", "/a/"},
        {"unreserved kept", "AZaz09-._~", "AZaz09-._~"},
        {"dot segments are not squashed", "a/./../b", "a/./../b"},
        {"reserved", "?#&=%", "%3F%23%26%3D%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(S3Signing::encodeKey(c.key), c.expected) << c.name;
    EXPECT_EQ(S3Signing::encodeQuery({}), "");
    EXPECT_EQ(
        S3Signing::encodeQuery(
            {{"prefix", "a/b"}, {"list-type", "2"}, {"delimiter", "/"}, {"continuation-token", "t+1="}}),
        "continuation-token=t%2B1%3D&delimiter=%2F&list-type=2&prefix=a%2Fb");
    EXPECT_EQ(S3Signing::encodeQuery({{"a", "z"}, {"a", "b"}, {"A", ""}}), "A=&a=b&a=z");
}

// The list-objects example of the AWS SigV4 documentation.
TEST(S3Signing, PublishedExample) {
    auto when =
        std::chrono::system_clock::time_point(std::chrono::seconds(1369353600));  // 2013-05-24T00:00:00Z
    auto h = S3Signing::headers("GET", "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", "/",
                                "max-keys=2&prefix=J", "AKIAIOSFODNN7EXAMPLE",
                                "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", when, "s3");
    EXPECT_EQ(h["x-amz-date"], "20130524T000000Z");
    EXPECT_EQ(h["x-amz-content-sha256"], S3Signing::emptyPayloadHash);
    EXPECT_EQ(h["Authorization"],
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
              "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    auto p = S3Signing::sigv4("GET", "http://127.0.0.1:9000/b/k", "/b/k", "", "A", "S", "r", when, "s3");
    EXPECT_EQ(p.hostValue, "127.0.0.1:9000");
}

TEST(ListParser, Pages) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<S3Object> objects;
        std::vector<std::string> prefixes;
        std::optional<std::string> next;
    } cases[] = {
        {"truncated page",
         "<R><IsTruncated>true</IsTruncated><NextContinuationToken>tok</NextContinuationToken>"
         "<Contents><Key>a</Key><Size>5</Size></Contents></R>",
         {{"a", 5}},
         {},
         "tok"},
        {"True in other case is the last page",
         "<R><IsTruncated>True</IsTruncated><NextContinuationToken>t</NextContinuationToken></R>",
         {},
         {},
         std::nullopt},
        {"white space around true",
         "<R><IsTruncated> true</IsTruncated><NextContinuationToken>t</NextContinuationToken></R>",
         {},
         {},
         std::nullopt},
        {"token without IsTruncated",
         "<R><NextContinuationToken>t</NextContinuationToken></R>",
         {},
         {},
         std::nullopt},
        {"sizes",
         "<R><Contents><Key>a</Key><Size>12x</Size></Contents><Contents><Key>b</Key><Size>+9</Size></"
         "Contents>"
         "<Contents><Key>c</Key><Size>-3</Size></Contents><Contents><Key>d</Key><Size> 4</Size></Contents>"
         "<Contents><Key>e</Key><Size>99999999999999999999</Size></Contents></R>",
         {{"a", 0}, {"b", 9}, {"c", -3}, {"d", 0}, {"e", 0}},
         {},
         std::nullopt},
        {"key and size carry over",
         "<R><Contents><Key>a</Key><Size>3</Size></Contents><Contents></Contents></R>",
         {{"a", 3}, {"a", 3}},
         {},
         std::nullopt},
        {"prefixes, top-level prefix ignored",
         "<R><Prefix>p/</Prefix><CommonPrefixes><Prefix>p/x/</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>p/y/</Prefix></CommonPrefixes></R>",
         {},
         {"p/x/", "p/y/"},
         std::nullopt},
        {"entities and spaces in keys",
         "<R><Contents><Key> a&amp;b </Key><Size>1</Size></Contents></R>",
         {{" a&b ", 1}},
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = ListParser::parse(c.xml);
        EXPECT_EQ(page.objects, c.objects);
        EXPECT_EQ(page.prefixes, c.prefixes);
        EXPECT_EQ(page.nextToken, c.next);
    }
    EXPECT_EQ(ListParser::tag("Code", "<Error><Code>NoSuchKey</Code></Error>"), "NoSuchKey");
    EXPECT_EQ(ListParser::tag("Code", "<Code>open"), std::nullopt);
    EXPECT_EQ(ListParser::tag("Code", "<Code a=\"1\">x</Code>"), std::nullopt);
}

TEST(ListParser, APageThatDoesNotParseWholeIsAnError) {
    const std::string whole = listPage({"t/k1", "t/k2", "t/k3-a-b"}, "tok");
    const std::size_t insideKey = whole.find("t/k3-a-") + 7;
    const std::size_t afterContents = whole.rfind("</Contents>") + 11;
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"cut inside a key", whole.substr(0, insideKey)},
        {"cut inside a tag name", whole.substr(0, whole.rfind("<Contents>") + 5)},
        {"cut after the last object, root left open", whole.substr(0, afterContents)},
        {"cut inside the closing root tag", whole.substr(0, whole.size() - 3)},
        {"empty body", ""},
        {"not xml", "garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            auto page = ListParser::parse(c.body);
            ADD_FAILURE() << "read " << page.objects.size() << " objects";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
            EXPECT_NE(std::string(e.what()).find("listing page that could not be read"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(ListParser::parse(whole).objects.size(), 3u);
}

TEST(S3Client, ACutListingPageDeletesNothing) {
    // The first page is whole and truncated; the second stops inside a key.
    const std::string second = listPage({"t/k3-a-b"}, std::nullopt);
    LocalServer server([&](const SeenRequest& r) {
        if (r.method != "GET") return Reply{204, ""};
        if (queryValue(r.target, "continuation-token").empty())
            return Reply{200, listPage({"t/k1", "t/k2"}, "n")};
        return Reply{200, second.substr(0, second.find("t/k3-a-") + 7)};
    });
    S3Client client(targetAt(server.url()), "secret");
    EXPECT_THROW(client.list("t/"), QuarnError);
    EXPECT_THROW(client.deleteAll("t/"), QuarnError);
    for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

TEST(S3Client, DeleteAllLeavesKeysWithDotSegmentsAndReportsThem) {
    const std::vector<std::string> keys = {"t/a",    "t/./b",     "t/../c", "t/x/..",
                                           "t/a..b", "t/.hidden", "t//d",   "t/."};
    LocalServer server([&](const SeenRequest& r) {
        if (r.method == "GET") return Reply{200, listPage(keys, std::nullopt)};
        return Reply{204, ""};
    });
    S3Client client(targetAt(server.url()), "secret");
    struct Case {
        const char* key;
        bool dotted;
    } cases[] = {{"t/a", false},    {"t/./b", true},      {"t/../c", true}, {"t/x/..", true},
                 {"t/a..b", false}, {"t/.hidden", false}, {"t//d", false},  {"t/.", true},
                 {"..", true},      {".", true},          {"", false},      {"./", true}};
    for (const auto& c : cases) EXPECT_EQ(S3Client::hasDotSegment(c.key), c.dotted) << c.key;

    std::vector<std::string> leftAlone;
    EXPECT_EQ(client.deleteAll("t/", &leftAlone), 8);
    EXPECT_EQ(leftAlone, (std::vector<std::string>{"t/./b", "t/../c", "t/x/..", "t/."}));
    try {
        client.deleteAll("t/");
        ADD_FAILURE() << "no report";
    } catch (const QuarnError& e) {
        EXPECT_NE(std::string(e.what()).find("4 keys with a \".\" or \"..\" segment"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("\"t/../c\""), std::string::npos) << e.what();
    }
    std::multiset<std::string> deleted;
    for (const auto& r : server.requests())
        if (r.method == "DELETE") deleted.insert(r.target);
    // Each safe key once per call, never a dotted one.
    EXPECT_EQ(deleted, (std::multiset<std::string>{"/bucket/t/a", "/bucket/t/a", "/bucket/t/a..b",
                                                   "/bucket/t/a..b", "/bucket/t/.hidden", "/bucket/t/.hidden",
                                                   "/bucket/t//d", "/bucket/t//d"}));
}

TEST(S3Error, Descriptions) {
    std::string html = "<html><body>" + std::string(300, 'z') + "</body></html>";
    struct Case {
        const char* name;
        int code;
        std::string body;
        std::string expected;
    } cases[] = {
        {"message", 403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
         "Cloud storage said 403: Access Denied"},
        {"code only", 404, "<Error><Code>NoSuchBucket</Code></Error>",
         "Cloud storage said 404: NoSuchBucket"},
        {"html body", 500, html, "Cloud storage said 500: " + html.substr(0, 200)},
        {"empty body", 502, "", "Cloud storage said 502: "},
        {"cut between characters, not inside one", 500, std::string(199, 'a') + "\xC3\xA9xyz",
         "Cloud storage said 500: " + std::string(199, 'a') + "\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(S3Client::S3Error(c.code, c.body).what()), c.expected) << c.name;
}

TEST(S3Client, CreationRefusesIncompleteTargets) {
    const std::string notSetUp = "Cloud storage isn't fully set up (bucket, keys and endpoint).";
    const std::string missing = "The cloud secret key is missing. Enter it in the backup job.";
    struct Case {
        const char* name;
        CloudTarget target;
        std::optional<std::string> secret;
        std::string expected;
    } cases[] = {
        {"no bucket", targetAt("http://127.0.0.1:1", ""), "s", notSetUp},
        {"custom without endpoint", targetAt(""), "s", notSetUp},
        {"endpoint that is no URL", targetAt("not a url"), "s", notSetUp},
        {"empty secret", targetAt("http://127.0.0.1:1"), "", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            S3Client client(c.target, c.secret);
            ADD_FAILURE() << "created";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(S3Client, RequestsAreAddressedAndSignedAsSent) {
    LocalServer server([](const SeenRequest& r) {
        if (r.target.find("list-type=2") != std::string::npos) {
            if (queryValue(r.target, "continuation-token").empty())
                return Reply{200, listPage({"p/a"}, "t+1/=")};
            return Reply{200, listPage({"p/b"}, std::nullopt, {"p/d/"})};
        }
        return Reply{200, "body of " + r.target};
    });
    S3Client client(targetAt(server.url() + "/"), "secret");
    EXPECT_EQ(client.get("a/b c+\xC3\xA9//d"), "body of /bucket/a/b%20c%2B%C3%A9//d");
    auto listing = client.list("p/", "/");
    EXPECT_EQ(listing.objects, (std::vector<S3Object>{{"p/a", 7}, {"p/b", 7}}));
    EXPECT_EQ(listing.prefixes, std::vector<std::string>{"p/d/"});

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].target, "/bucket/?delimiter=%2F&list-type=2&prefix=p%2F");
    EXPECT_EQ(seen[2].target,
              "/bucket/?continuation-token=t%2B1%2F%3D&delimiter=%2F&list-type=2&prefix=p%2F");
    for (const auto& r : seen) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
        auto q = r.target.find('?');
        std::string path = r.target.substr(0, q);
        std::string query = q == std::string::npos ? "" : r.target.substr(q + 1);
        // Re-sign what arrived at the time it claims: the signature must cover the path and query as sent.
        std::tm tm{};
        strptime(r.header("x-amz-date").c_str(), "%Y%m%dT%H%M%SZ", &tm);
        auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
        auto h = S3Signing::headers(r.method, server.url() + r.target, path, query, "AKIDTEST", "secret",
                                    "eu-central-1", when, "s3");
        EXPECT_EQ(r.header("authorization"), h["Authorization"]);
        EXPECT_EQ(r.header("x-amz-content-sha256"), S3Signing::emptyPayloadHash);
    }
}

TEST(S3Client, CheckExistsAndErrors) {
    LocalServer server([](const SeenRequest& r) {
        if (r.target.find("/missing") != std::string::npos) return Reply{404, ""};
        if (r.target.find("/forbidden") != std::string::npos)
            return Reply{403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"};
        if (r.target.find("/html") != std::string::npos) return Reply{500, "<html>oops</html>"};
        return Reply{200, ""};
    });
    auto t = targetAt(server.url());
    t.prefix = "//backups//prod/";
    S3Client client(t, "secret");
    client.check();
    EXPECT_EQ(server.requests().back().target, "/bucket/?list-type=2&max-keys=1&prefix=backups%2Fprod");
    EXPECT_TRUE(client.exists("here"));
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_FALSE(client.exists("missing"));
    try {
        client.exists("forbidden");
        FAIL() << "403 not thrown";
    } catch (const S3Client::S3Error& e) {
        EXPECT_EQ(e.code(), 403);
        EXPECT_STREQ(e.what(), "Cloud storage said 403: ");  // a HEAD reply has no body
    }
    try {
        client.get("forbidden");
        FAIL() << "403 not thrown";
    } catch (const S3Client::S3Error& e) {
        EXPECT_STREQ(e.what(), "Cloud storage said 403: Access Denied");
    }
    try {
        client.get("html");
        FAIL() << "500 not thrown";
    } catch (const S3Client::S3Error& e) {
        EXPECT_STREQ(e.what(), "Cloud storage said 500: <html>oops</html>");
    }
    client.deleteObject("gone");
    EXPECT_EQ(server.requests().back().method, "DELETE");
}

TEST(S3Client, RepeatedContinuationTokenEndsTheListing) {
    LocalServer server([](const SeenRequest& r) {
        std::string token = queryValue(r.target, "continuation-token");
        return Reply{200, listPage({"k"}, token.empty() ? "A" : token == "A" ? "B" : "A")};
    });
    S3Client client(targetAt(server.url()), "secret");
    try {
        client.list("p/");
        FAIL() << "listing did not end";
    } catch (const QuarnError& e) {
        EXPECT_NE(std::string(e.what()).find("repeated"), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

// A bucket of N keys whose listing pages hold 1000 keys; DELETEs take a moment and may be made to fail.
struct DeleteServer {
    explicit DeleteServer(int keys, std::function<int(const std::string&)> deleteStatus = nullptr)
        : count(keys),
          status(std::move(deleteStatus)),
          server([this](const SeenRequest& r) { return answer(r); }) {}

    Reply answer(const SeenRequest& r) {
        if (r.method == "GET") {
            int start = 0;
            std::string token = queryValue(r.target, "continuation-token");
            if (!token.empty()) start = std::stoi(token);
            std::vector<std::string> keys;
            for (int i = start; i < std::min(count, start + 1000); ++i)
                keys.push_back("p/k" + std::to_string(i));
            return Reply{200,
                         listPage(keys, start + 1000 < count ? std::optional(std::to_string(start + 1000))
                                                             : std::nullopt)};
        }
        std::this_thread::sleep_for(2ms);
        ++deletes;
        int s = status ? status(r.target) : 204;
        if (s == 0) {
            std::this_thread::sleep_for(400ms);  // a slow one, to be cancelled
            s = 204;
        }
        return Reply{s, ""};
    }

    int count;
    std::function<int(const std::string&)> status;
    std::atomic<int> deletes{0};
    LocalServer server;
};

TEST(S3Client, DeleteAllRunsAtMostEightAtATime) {
    DeleteServer s(2000);
    S3Client client(targetAt(s.server.url()), "secret");
    EXPECT_EQ(client.deleteAll("p/"), 2000);
    EXPECT_EQ(s.deletes.load(), 2000);
    EXPECT_LE(s.server.maxInFlight(), 8);
    EXPECT_GE(s.server.maxInFlight(), 2);
    std::set<std::string> deleted;
    for (const auto& r : s.server.requests())
        if (r.method == "DELETE") deleted.insert(r.target);
    EXPECT_EQ(deleted.size(), 2000u);

    DeleteServer none(0);
    EXPECT_EQ(S3Client(targetAt(none.server.url()), "secret").deleteAll("p/"), 0);
    EXPECT_EQ(none.deletes.load(), 0);
}

TEST(S3Client, DeleteAllStopsStartingAfterAnEarlyFailure) {
    DeleteServer s(2000, [](const std::string& target) {
        if (target.ends_with("/p/k5")) return 500;
        return target.ends_with("/p/k6") ? 0 : 204;
    });
    S3Client client(targetAt(s.server.url()), "secret");
    try {
        client.deleteAll("p/");
        FAIL() << "no failure";
    } catch (const S3Client::S3Error& e) {
        EXPECT_EQ(e.code(), 500);
    }
    EXPECT_LT(s.deletes.load(), 40);
}

TEST(S3Client, DeleteAllFinishesTheRestAfterALateFailure) {
    // The failing reply waits until every DELETE has started, so the failure is late by construction.
    std::atomic<std::atomic<int>*> started{nullptr};
    DeleteServer s(20, [&](const std::string& target) {
        if (!target.ends_with("/p/k17")) return 204;
        for (int i = 0; i < 500 && started.load()->load() < 20; ++i) std::this_thread::sleep_for(10ms);
        return 503;
    });
    started = &s.deletes;
    S3Client client(targetAt(s.server.url()), "secret");
    EXPECT_THROW(client.deleteAll("p/"), S3Client::S3Error);
    EXPECT_EQ(s.deletes.load(), 20);
}

}  // namespace
}  // namespace quarn
