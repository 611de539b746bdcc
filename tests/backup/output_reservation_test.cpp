#include "core/backup/output_reservation.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "support/harness.h"
#include "support/http_server.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::LocalServer;
using test::Reply;
using test::SeenRequest;

const std::string kStamp = "2025-03-01T14-05-09";
const std::string kEmptyPage = "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>";
const std::string kTakenPage =
    "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>x</Key><Size>1</Size></Contents>"
    "</ListBucketResult>";

std::string decodedPrefix(const std::string& target) {
    auto at = target.find("prefix=");
    if (at == std::string::npos) return {};
    return test::percentDecoded(target.substr(at + 7, target.find('&', at) - at - 7));
}

// A bucket whose answers to the reservation's two requests are chosen per candidate name.
struct ScriptedBucket {
    // The status of the conditional PUT of "<job>/<name>.reserved" and the page listed under "<job>/<name>/".
    std::function<int(const std::string& name)> put = [](const std::string&) { return 200; };
    std::function<Reply(const std::string& name)> list = [](const std::string&) {
        return Reply{200, kEmptyPage};
    };
    LocalServer server{[this](const SeenRequest& r) { return answer(r); }};

    Reply answer(const SeenRequest& r) {
        const std::string lead = "/bucket/j/";
        if (r.method == "PUT") {
            std::string name = r.target.substr(lead.size());
            name = name.substr(0, name.size() - OutputReservation::reservationSuffix.size());
            return Reply{put(name), ""};
        }
        if (r.method == "DELETE") return Reply{204, ""};
        std::string prefix = decodedPrefix(r.target);
        return list(prefix.substr(2, prefix.size() - 3));
    }
    S3Client client() const {
        return S3Client(CloudTarget{UUID::random(), CloudTarget::Provider::custom, "bucket", "",
                                    "eu-central-1", server.url(), "AKIDTEST"},
                        "secret");
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.method + " " + (r.method == "GET" ? decodedPrefix(r.target) : r.target));
        return out;
    }
};

class OutputReservationTest : public ::testing::Test {
  protected:
    void SetUp() override { QuarnPaths::setRoot(home.path()); }
    test::TempDir home;
};

TEST_F(OutputReservationTest, BucketPrefixes) {
    const std::string second = kStamp + "-2";
    struct Case {
        const char* name;
        std::function<int(const std::string&)> put;
        std::function<Reply(const std::string&)> list;
        std::string output;                      // empty: the reservation fails
        std::optional<std::string> reservation;  // the reservation object held
        std::vector<std::string> calls;
    } cases[] = {
        {"a free prefix",
         [](auto&) { return 200; },
         [](auto&) {
             return Reply{200, kEmptyPage};
         },
         "j/" + kStamp,
         "j/" + kStamp + ".reserved",
         {"PUT /bucket/j/" + kStamp + ".reserved", "GET j/" + kStamp + "/"}},
        {"another machine holds the second",
         [&](const std::string& n) { return n == kStamp ? 412 : 200; },
         [](auto&) {
             return Reply{200, kEmptyPage};
         },
         "j/" + second,
         "j/" + second + ".reserved",
         {"PUT /bucket/j/" + kStamp + ".reserved", "PUT /bucket/j/" + second + ".reserved",
          "GET j/" + second + "/"}},
        {"a dump of the same second is there",
         [](auto&) { return 200; },
         [&](const std::string& n) {
             return Reply{200, n == kStamp ? kTakenPage : kEmptyPage};
         },
         "j/" + second,
         "j/" + second + ".reserved",
         {"PUT /bucket/j/" + kStamp + ".reserved", "GET j/" + kStamp + "/",
          "DELETE /bucket/j/" + kStamp + ".reserved", "PUT /bucket/j/" + second + ".reserved",
          "GET j/" + second + "/"}},
        {"conditional writes refused as not implemented",
         [](auto&) { return 501; },
         [](auto&) {
             return Reply{200, kEmptyPage};
         },
         "j/" + kStamp,
         std::nullopt,
         {"PUT /bucket/j/" + kStamp + ".reserved", "GET j/" + kStamp + "/"}},
        {"the check answers 503",
         [](auto&) { return 200; },
         [](auto&) {
             return Reply{503, "<Error><Message>Slow down</Message></Error>"};
         },
         "",
         std::nullopt,
         {"PUT /bucket/j/" + kStamp + ".reserved", "GET j/" + kStamp + "/",
          "DELETE /bucket/j/" + kStamp + ".reserved"}},
        {"the check's page is cut short",
         [](auto&) { return 200; },
         [](auto&) {
             return Reply{200, kTakenPage.substr(0, 70)};
         },
         "",
         std::nullopt,
         {"PUT /bucket/j/" + kStamp + ".reserved", "GET j/" + kStamp + "/",
          "DELETE /bucket/j/" + kStamp + ".reserved"}},
        {"the write is refused",
         [](auto&) { return 403; },
         [](auto&) {
             return Reply{200, kEmptyPage};
         },
         "",
         std::nullopt,
         {"PUT /bucket/j/" + kStamp + ".reserved"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBucket bucket;
        bucket.put = c.put;
        bucket.list = c.list;
        if (c.output.empty()) {
            EXPECT_ANY_THROW(OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1"));
        } else {
            auto r = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1");
            EXPECT_EQ(r.output(), c.output);
            EXPECT_EQ(r.reservationKey(), c.reservation);
        }
        // Dropped: the reservation object written by this run (and only that) is deleted.
        auto calls = c.calls;
        if (c.reservation) calls.push_back("DELETE /bucket/" + *c.reservation);
        EXPECT_EQ(bucket.calls(), calls);
        EXPECT_TRUE(fs::is_empty(home / "locks")) << "a lock file was left";
    }
}

TEST_F(OutputReservationTest, RunsOfOneMachineNeverShareAPrefix) {
    ScriptedBucket bucket;
    bucket.put = [](auto&) { return 501; };  // only the lock tells the runs apart
    auto first = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1");
    auto second = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-2");
    EXPECT_EQ(first.output(), "j/" + kStamp);
    EXPECT_EQ(second.output(), "j/" + kStamp + "-2");
    {
        auto moved = std::move(first);  // the reservation goes with the value
        EXPECT_EQ(OutputReservation::bucket(bucket.client(), "j", kStamp, "run-3").output(),
                  "j/" + kStamp + "-3");
    }
    EXPECT_EQ(OutputReservation::bucket(bucket.client(), "j", kStamp, "run-4").output(), "j/" + kStamp);
}

TEST_F(OutputReservationTest, LocalFoldersAreReservedByCreatingThem) {
    auto a = OutputReservation::local(home / "jobs/nightly", kStamp);
    auto b = OutputReservation::local(home / "jobs/nightly", kStamp);
    EXPECT_EQ(a.output(), (home / "jobs/nightly" / kStamp).string());
    EXPECT_EQ(b.output(), (home / "jobs/nightly" / (kStamp + "-2")).string());
    EXPECT_TRUE(fs::is_directory(b.output()));
    EXPECT_EQ(a.reservationKey(), std::nullopt);
}

}  // namespace
}  // namespace quarn
