/*
 * Checks how a run claims an output name that no other run uses, in a scripted bucket and in local
 * folders. For a bucket the run writes a reservation object, lists the reservations of that name,
 * then lists the dump prefix itself. A clash makes it withdraw its object and try the next
 * counter, while an unclear answer makes it withdraw and fail. ScriptedBucket plays the storage
 * and keeps the requests, so the tests can compare their exact order. Lock files under the
 * temporary root keep runs of one machine apart.
 */
#include "core/backup/output_reservation.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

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
// A single key under the prefix is enough to make the name count as taken.
const std::string kTakenPage =
    "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>x</Key><Size>1</Size></Contents>"
    "</ListBucketResult>";

// Takes the prefix parameter out of a request target: "?prefix=j%2Fa&x=1" gives "j/a". When it is
// the last parameter, find returns npos and substr simply stops at the end of the string.
std::string decodedPrefix(const std::string& target) {
    auto at = target.find("prefix=");
    if (at == std::string::npos) return {};
    return test::percentDecoded(target.substr(at + 7, target.find('&', at) - at - 7));
}

std::string listingOf(const std::vector<std::string>& keys) {
    std::string page = "<ListBucketResult><IsTruncated>false</IsTruncated>";
    for (const auto& k : keys) page += "<Contents><Key>" + k + "</Key><Size>1</Size></Contents>";
    return page + "</ListBucketResult>";
}

// A bucket that keeps the reservation objects written to it, with answers chosen per candidate
// name: the status of the PUT of "<job>/<name>.reserved.<run>", reservations of other runs listed
// beside it, and the page listed under "<job>/<name>/". Like a storage without conditional writes,
// it answers 501 to any PUT that carries If-None-Match.
struct ScriptedBucket {
    // The defaults make an empty bucket that accepts every write, so a test replaces only the
    // answers it cares about.
    std::function<int(const std::string& name)> put = [](const std::string&) { return 200; };
    std::function<std::vector<std::string>(const std::string& name)> others = [](const std::string&) {
        return std::vector<std::string>{};
    };
    std::function<Reply(const std::string& name)> list = [](const std::string&) {
        return Reply{200, kEmptyPage};
    };
    // When set, a reservation listing shows only the latest write: the storage can't tell runs apart.
    bool forgetful = false;
    bool listsWrites = true;  // false: a reservation listing never shows what was written
    std::mutex mutex;
    // Keys of the accepted reservation writes, oldest first. The server's handler and the tests
    // both change the list, so they take the mutex for it.
    std::vector<std::string> stored;
    // Declared last on purpose: the handler uses the members above, so the server must start after
    // them and be destroyed before them.
    LocalServer server{[this](const SeenRequest& r) { return answer(r); }};

    // Skips two characters, so it works only for a job prefix of one letter: "j/a.reserved.run-1"
    // gives "a".
    static std::string nameOf(const std::string& key) {  // "j/<name>.reserved..." -> "<name>"
        return key.substr(2, key.find(".reserved") - 2);
    }
    Reply answer(const SeenRequest& r) {
        const std::string lead = "/bucket/";
        std::lock_guard lock(mutex);
        if (r.method == "PUT") {
            // The expected calls hold one PUT per name, so the reservation must be written without
            // this header from the start.
            if (r.hasHeader("if-none-match")) return Reply{501, "<Error><Code>NotImplemented</Code></Error>"};
            const std::string key = test::percentDecoded(r.target.substr(lead.size()));
            const int status = put(nameOf(key));
            // A refused write leaves nothing behind that a later listing could show.
            if (status == 200) stored.push_back(key);
            return Reply{status, ""};
        }
        if (r.method == "DELETE") {
            const std::string key = test::percentDecoded(r.target.substr(lead.size()));
            // Deleting a key that isn't there also answers 204, as S3 does.
            std::erase(stored, key);
            return Reply{204, ""};
        }
        const std::string prefix = decodedPrefix(r.target);
        // Both kinds of listing arrive as a GET and differ only in their prefix:
        // "j/<name>.reserved" asks for reservations, "j/<name>/" for the dump's objects.
        if (prefix.ends_with(std::string(OutputReservation::reservationSuffix))) {
            std::vector<std::string> keys = others(nameOf(prefix));
            // The prefix ends before the run's id, so the reservations of all runs for this name
            // match, including the one the asking run has just written.
            for (const auto& k : stored)
                if (listsWrites && k.starts_with(prefix) && (!forgetful || k == stored.back()))
                    keys.push_back(k);
            return Reply{200, listingOf(keys)};
        }
        // Drops the leading "j/" and the closing slash, three characters in all, to get the name.
        return list(prefix.substr(2, prefix.size() - 3));
    }
    // The secret is passed in directly, so no keychain entry is needed.
    S3Client client() const {
        return S3Client(CloudTarget{UUID::random(), CloudTarget::Provider::custom, "bucket", "",
                                    "eu-central-1", server.url(), "AKIDTEST"},
                        "secret");
    }
    // A GET is shown by its decoded prefix alone, which keeps other query parameters out of the
    // comparison; the other methods are shown with their target.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.method + " " + (r.method == "GET" ? decodedPrefix(r.target) : r.target));
        return out;
    }
};

class OutputReservationTest : public ::testing::Test {
  protected:
    // Moves the lock files into this test's own folder, where the checks below can look for
    // leftovers.
    void SetUp() override { QuarnPaths::setRoot(home.path()); }
    test::TempDir home;
};

// Each row scripts the storage's answers and lists the requests that must follow, in order. The
// order matters: the run writes its reservation before it looks at the others, so of two runs that
// overlap at least one sees the other.
TEST_F(OutputReservationTest, BucketPrefixes) {
    const std::string second = kStamp + "-2";
    const std::string mine = ".reserved.run-1";
    auto put = [](const std::string& name) { return "PUT /bucket/j/" + name + ".reserved.run-1"; };
    auto listed = [](const std::string& name) { return "GET j/" + name + ".reserved"; };
    auto withdrawn = [](const std::string& name) { return "DELETE /bucket/j/" + name + ".reserved.run-1"; };
    auto none = [](auto&) { return std::vector<std::string>{}; };
    auto empty = [](auto&) { return Reply{200, kEmptyPage}; };
    struct Case {
        const char* name;
        std::function<int(const std::string&)> put;
        std::function<std::vector<std::string>(const std::string&)> others;
        std::function<Reply(const std::string&)> list;
        std::string output;                      // empty: the reservation fails
        std::optional<std::string> reservation;  // the reservation object held
        std::vector<std::string> calls;
        bool listsWrites = true;
    } cases[] = {
        {"a free prefix, on a storage without conditional writes",
         [](auto&) { return 200; },
         none,
         empty,
         "j/" + kStamp,
         "j/" + kStamp + mine,
         {put(kStamp), listed(kStamp), "GET j/" + kStamp + "/"}},
        {"another run's reservation of the second is listed",
         [](auto&) { return 200; },
         [&](const std::string& n) {
             // Only the first name is contested. The run sees run-0's object beside its own,
             // withdraws its own without looking for a dump, and finds "-2" free.
             return n == kStamp ? std::vector<std::string>{"j/" + kStamp + ".reserved.run-0"}
                                : std::vector<std::string>{};
         },
         empty,
         "j/" + second,
         "j/" + second + mine,
         {put(kStamp), listed(kStamp), withdrawn(kStamp), put(second), listed(second),
          "GET j/" + second + "/"}},
        {"a reservation of the older form is listed",
         [](auto&) { return 200; },
         [&](const std::string& n) {
             // This form has no run id after the suffix, but it begins with the same prefix, so
             // the same listing finds it.
             return n == kStamp ? std::vector<std::string>{"j/" + kStamp + ".reserved"}
                                : std::vector<std::string>{};
         },
         empty,
         "j/" + second,
         "j/" + second + mine,
         {put(kStamp), listed(kStamp), withdrawn(kStamp), put(second), listed(second),
          "GET j/" + second + "/"}},
        {"a dump of the same second is there",
         [](auto&) { return 200; },
         none,
         [&](const std::string& n) {
             // A finished dump no longer has a reservation, so only the third request, the listing
             // of the prefix itself, reveals it.
             return Reply{200, n == kStamp ? kTakenPage : kEmptyPage};
         },
         "j/" + second,
         "j/" + second + mine,
         {put(kStamp), listed(kStamp), "GET j/" + kStamp + "/", withdrawn(kStamp), put(second),
          listed(second), "GET j/" + second + "/"}},
        {"the storage does not list the reservation just written",
         [](auto&) { return 200; },
         none,
         empty,
         "",
         std::nullopt,
         {put(kStamp), listed(kStamp), withdrawn(kStamp)},
         false},
        {"the check answers 503",
         [](auto&) { return 200; },
         none,
         [](auto&) {
             // An error says nothing about whether the name is free. The run must neither use it
             // nor move on to the next one, so it fails after withdrawing its reservation.
             return Reply{503, "<Error><Message>Slow down</Message></Error>"};
         },
         "",
         std::nullopt,
         {put(kStamp), listed(kStamp), "GET j/" + kStamp + "/", withdrawn(kStamp)}},
        {"the check's page is cut short",
         [](auto&) { return 200; },
         none,
         [](auto&) {
             // The cut falls inside the closing Key tag, after a complete "not truncated" element.
             // Such a page must not pass for an empty listing, or a dump could be written over
             // another.
             return Reply{200, kTakenPage.substr(0, 70)};
         },
         "",
         std::nullopt,
         {put(kStamp), listed(kStamp), "GET j/" + kStamp + "/", withdrawn(kStamp)}},
        {"the write is refused", [](auto&) { return 403; }, none, empty, "", std::nullopt, {put(kStamp)}},
    };
    // In the last row the write itself is refused, so there is nothing to withdraw and the PUT
    // stays the only request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBucket bucket;
        bucket.put = c.put;
        bucket.others = c.others;
        bucket.list = c.list;
        bucket.listsWrites = c.listsWrites;
        auto expected = c.calls;
        if (c.output.empty()) {
            EXPECT_ANY_THROW(OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1"));
        } else {
            // The value lives only inside this block, so its closing DELETE has been sent before
            // the calls are compared.
            auto r = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1");
            EXPECT_EQ(r.output(), c.output);
            EXPECT_EQ(r.reservationKey(), c.reservation);
        }
        // Dropped: the reservation object written by this run (and only that) is deleted.
        if (c.reservation) expected.push_back("DELETE /bucket/" + *c.reservation);
        EXPECT_EQ(bucket.calls(), expected);
        EXPECT_TRUE(fs::is_empty(home / "locks")) << "a lock file was left";
    }
}

// holdsAlone is asked before anything under the prefix is cleared up, and it lists the
// reservations anew each time, so it follows what happens in the bucket after the name was taken.
TEST_F(OutputReservationTest, ClearUpOnlyWhileTheReservationStillShows) {
    ScriptedBucket bucket;
    auto r = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1");
    EXPECT_TRUE(r.holdsAlone());
    {
        std::lock_guard lock(bucket.mutex);
        bucket.stored.push_back("j/" + kStamp + ".reserved.run-9");  // a run that will withdraw
    }
    // A later run of the current form sees this run's object and moves on without writing a dump,
    // so its reservation doesn't matter.
    EXPECT_TRUE(r.holdsAlone());
    bucket.others = [](auto&) { return std::vector<std::string>{"j/" + kStamp + ".reserved"}; };
    EXPECT_FALSE(r.holdsAlone()) << "a run of the older form may have written there";
    bucket.others = [](auto&) { return std::vector<std::string>{}; };
    {
        std::lock_guard lock(bucket.mutex);
        bucket.stored.clear();  // someone deleted the reservation
    }
    // Without its own object in the listing, the run can no longer show that the name is still its
    // own, so it must not delete anything there.
    EXPECT_FALSE(r.holdsAlone());
    EXPECT_TRUE(OutputReservation::local(home / "jobs/nightly", kStamp).holdsAlone());
}

TEST_F(OutputReservationTest, RunsOfOneMachineNeverShareAPrefix) {
    ScriptedBucket bucket;
    // After run-2's write the listing shows only run-2's object, so by the bucket alone run-2
    // would believe the name was free.
    bucket.forgetful = true;  // only the lock tells the runs apart
    auto first = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-1");
    auto second = OutputReservation::bucket(bucket.client(), "j", kStamp, "run-2");
    EXPECT_EQ(first.output(), "j/" + kStamp);
    EXPECT_EQ(second.output(), "j/" + kStamp + "-2");
    {
        // While moved lives, the plain name and "-2" are both held, so run-3 gets "-3". The
        // emptied first must release nothing, either here or at the end of the test.
        auto moved = std::move(first);  // the reservation goes with the value
        EXPECT_EQ(OutputReservation::bucket(bucket.client(), "j", kStamp, "run-3").output(),
                  "j/" + kStamp + "-3");
    }
    // The plain name is free again once moved is gone, even though second still holds "-2".
    EXPECT_EQ(OutputReservation::bucket(bucket.client(), "j", kStamp, "run-4").output(), "j/" + kStamp);
}

// Creating the folder is the whole reservation: the second call finds it there and takes "-2".
// There is no object to withdraw, hence no reservation key.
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
