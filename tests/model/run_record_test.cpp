/*
 * Checks how the record of one run is written, read and compared. All tests start from sample(), a
 * run that is still going, and change it from there: one fills in the optional fields and makes a
 * round trip, one edits the JSON case by case, and one looks at duration, equality and hash.
 */
#include "core/model/run_record.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Leaves jobID, finishedAt, bytes and message unset; the first test relies on that to show that
// they are not written.
RunRecord sample() {
    RunRecord r;
    r.id = *UUID::parse("11111111-2222-3333-4444-555555555555");
    r.kind = RunRecord::Kind::backup;
    r.connectionID = *UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    r.title = "Nightly";
    r.path = "/backups/nightly/2025-03-01";
    // Dereferencing works because each literal parses; parseISO8601() and UUID::parse() return an
    // empty optional otherwise.
    r.startedAt = *parseISO8601("2025-03-01T02:30:00Z");
    r.status = RunRecord::Status::running;
    r.scheduled = true;
    return r;
}

TEST(RunRecord, RunningRecordLeavesAbsentKeysOut) {
    // Comparing the whole object proves that no null or additional key slips in.
    Json j = sample();
    EXPECT_EQ(j, Json::parse(R"({"id":"11111111-2222-3333-4444-555555555555","kind":"backup",
        "connectionID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","title":"Nightly",
        "path":"/backups/nightly/2025-03-01","startedAt":"2025-03-01T02:30:00Z","status":"running",
        "scheduled":true})"));
}

TEST(RunRecord, FinishedRecordRoundTrips) {
    auto r = sample();
    // A random id is fine here, as the record is compared with itself after the round trip and not
    // with fixed text.
    r.jobID = UUID::random();
    r.kind = RunRecord::Kind::import;
    // 02:30:00 plus 90 seconds gives the 02:31:30 expected below.
    r.finishedAt = r.startedAt + std::chrono::seconds(90);
    r.status = RunRecord::Status::failed;
    // Larger than 32 bits can hold (about 4.29 billion), so a narrower type on the way would show
    // up.
    r.bytes = 9'000'000'000'000;
    r.message = "MySQL Error 1045";
    Json j = r;
    EXPECT_EQ(j["kind"], "import");
    EXPECT_EQ(j["finishedAt"], "2025-03-01T02:31:30Z");
    EXPECT_EQ(j["bytes"], 9'000'000'000'000);
    EXPECT_EQ(j.get<RunRecord>(), r);
}

// Optional keys may be null, required ones may not. Values are not converted: text, a fraction or
// a boolean is no byte count, and 18446744073709551615 is refused because it exceeds the signed
// 64-bit maximum. Times must end in Z and have whole seconds, so even the equivalent offset +00:00
// fails.
TEST(RunRecord, Decoding) {
    const Json base = sample();
    struct Case {
        const char* name;
        // Changes a fresh copy of the valid record in place; the last case replaces it by an array
        // altogether.
        std::function<void(Json&)> edit;
        bool decodes;
    };
    const Case cases[] = {
        {"as written", [](Json&) {}, true},
        {"null message reads as none", [](Json& j) { j["message"] = nullptr; }, true},
        {"null jobID reads as none", [](Json& j) { j["jobID"] = nullptr; }, true},
        {"unknown keys are ignored", [](Json& j) { j["extra"] = 1; }, true},
        {"lower-case ids", [](Json& j) { j["id"] = "11111111-2222-3333-4444-55555555555a"; }, true},
        {"status canceled with one l", [](Json& j) { j["status"] = "canceled"; }, false},
        {"status in another case", [](Json& j) { j["status"] = "Running"; }, false},
        {"unknown kind", [](Json& j) { j["kind"] = "copy"; }, false},
        {"missing scheduled", [](Json& j) { j.erase("scheduled"); }, false},
        {"null title", [](Json& j) { j["title"] = nullptr; }, false},
        {"missing startedAt", [](Json& j) { j.erase("startedAt"); }, false},
        {"fractional seconds", [](Json& j) { j["startedAt"] = "2025-03-01T02:30:00.5Z"; }, false},
        {"finishedAt with an offset", [](Json& j) { j["finishedAt"] = "2025-03-01T02:30:00+00:00"; }, false},
        {"bytes as text", [](Json& j) { j["bytes"] = "12"; }, false},
        {"bytes as a fraction", [](Json& j) { j["bytes"] = 1.5; }, false},
        {"bytes as a boolean", [](Json& j) { j["bytes"] = true; }, false},
        {"bytes above Int64", [](Json& j) { j["bytes"] = 18446744073709551615ull; }, false},
        {"scheduled as a number", [](Json& j) { j["scheduled"] = 1; }, false},
        {"message as a number", [](Json& j) { j["message"] = 3; }, false},
        {"bad UUID", [](Json& j) { j["connectionID"] = "not-a-uuid"; }, false},
        {"not an object", [](Json& j) { j = Json::array(); }, false},
    };
    for (const auto& c : cases) {
        Json j = base;
        c.edit(j);
        bool ok = true;
        try {
            (void)j.get<RunRecord>();
        } catch (const Json::exception&) {
            // Only JSON exceptions count as a refusal. A bad UUID or date must be reported as one
            // too, since another exception type would leave the loop and fail the test.
            ok = false;
        }
        EXPECT_EQ(ok, c.decodes) << c.name;
    }
}

// A run without an end has no duration, which is not the same as zero. An end before the start
// gives a negative number and is not clamped.
TEST(RunRecord, DurationEqualityAndHash) {
    auto r = sample();
    EXPECT_EQ(r.duration(), std::nullopt);
    r.finishedAt = r.startedAt + std::chrono::seconds(90);
    EXPECT_EQ(r.duration(), 90.0);
    r.finishedAt = r.startedAt - std::chrono::seconds(5);
    EXPECT_EQ(r.duration(), -5.0);

    auto a = sample(), b = sample();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<RunRecord>{}(a), std::hash<RunRecord>{}(b));
    b.message = "note";
    EXPECT_NE(a, b);
    // Equal records must hash alike; unequal ones may collide in general, so this check shows that
    // the message takes part in the hash.
    EXPECT_NE(std::hash<RunRecord>{}(a), std::hash<RunRecord>{}(b));
}

}  // namespace
}  // namespace quarn
