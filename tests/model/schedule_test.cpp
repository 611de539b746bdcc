/*
 * Covers the schedule type: its JSON form, its summary text and the search for the next run. The
 * first tests need no clock or zone. The later ones set TZ, let Calendar::current() read it, and
 * compare nextRun() with fixed UTC instants, above all around daylight saving changes in New York
 * and Berlin. Day and week schedules follow wall-clock time, while hourly ones add plain seconds.
 * The last test uses instants at the edge of the number range.
 */
#include "core/model/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "support/scoped_env.h"

namespace quarn {
namespace {

// A schedule is an object with one key that names the case and an object as its value. Keys that
// name no case are ignored, as is anything inside the manual payload. Decoding does not check
// ranges: hour 25 is kept as it is, and nextRun() is the one to give no result for it.
TEST(Schedule, JSONForm) {
    struct Case {
        const char* name;
        const char* json;
        Schedule expected;
    } cases[] = {
        {"manual", R"({"manual": {}})", Schedule::manual()},
        {"manual with a note", R"({"manual": {}, "note": 1})", Schedule::manual()},
        {"manual payload ignored", R"({"manual": {"x": 1}})", Schedule::manual()},
        {"every hours", R"({"everyHours": {"_0": 6}})", Schedule::everyHours(6)},
        {"daily", R"({"daily": {"hour": 2, "minute": 30}})", Schedule::daily(2, 30)},
        {"weekly", R"({"weekly": {"weekday": 2, "hour": 2, "minute": 30}})", Schedule::weekly(2, 2, 30)},
        {"out of range is kept", R"({"weekly": {"weekday": 0, "hour": 25, "minute": -1}})",
         Schedule::weekly(0, 25, -1)},
        {"as written", "{\n  \"daily\" : {\n    \"hour\" : 23,\n    \"minute\" : 0\n  }\n}",
         Schedule::daily(23, 0)},
    };
    for (const auto& c : cases) {
        Schedule s = Json::parse(c.json).get<Schedule>();
        EXPECT_EQ(s, c.expected) << c.name;
        EXPECT_EQ(Json(s).get<Schedule>(), s) << c.name;
    }
    // Compared as text to pin the compact form, including the empty object that manual needs and
    // the key "_0" for the unnamed hour count.
    EXPECT_EQ(Json(Schedule::manual()).dump(), R"({"manual":{}})");
    EXPECT_EQ(Json(Schedule::everyHours(6)).dump(), R"({"everyHours":{"_0":6}})");
    EXPECT_EQ(Json(Schedule::daily(2, 30)).dump(), R"({"daily":{"hour":2,"minute":30}})");
    // Compared as parsed JSON, unlike the lines above.
    EXPECT_EQ(Json(Schedule::weekly(2, 2, 30)),
              Json::parse(R"({"weekly":{"weekday":2,"hour":2,"minute":30}})"));
}

// Separates two kinds of failure: no case or more than one, and a single case with a bad payload.
TEST(Schedule, RejectsBadForms) {
    struct Case {
        const char* name;
        const char* json;
        // True when the error must be the one about the number of keys. Unknown keys are not
        // counted, so {"hourly": {}} has zero and gets that message as well.
        bool keyCount;
    } cases[] = {
        {"empty", "{}", true},
        {"two cases",
         R"({"daily": {"hour": 2, "minute": 0}, "weekly": {"weekday": 1, "hour": 2, "minute": 0}})", true},
        {"only unknown keys", R"({"hourly": {}})", true},
        {"daily without minute", R"({"daily": {"hour": 2}})", false},
        {"manual not an object", R"({"manual": true})", false},
        {"manual null", R"({"manual": null})", false},
        {"every hours without _0", R"({"everyHours": {"hours": 6}})", false},
        {"every hours as text", R"({"everyHours": {"_0": "6"}})", false},
        {"every hours not whole", R"({"everyHours": {"_0": 1.5}})", false},
        {"weekday null", R"({"weekly": {"weekday": null, "hour": 2, "minute": 0}})", false},
        {"not an object", R"("manual")", false},
    };
    for (const auto& c : cases) {
        try {
            Json::parse(c.json).get<Schedule>();
            // Reached only if decoding did not throw, which is itself the failure.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const Json::exception& e) {
            // Searches within what(), because the JSON library puts its own prefix in front of the
            // message.
            bool countMessage = std::string(e.what()).find("Invalid number of keys found, expected one.") !=
                                std::string::npos;
            // Works in both directions: a payload error must not carry the key-count message
            // either.
            EXPECT_EQ(countMessage, c.keyCount) << c.name << ": " << e.what();
        }
    }
}

// Shows that any value gives a text. Hours and minutes are padded to two digits but not cut, so
// 123 stays 123. Weekdays count from Sunday as 1 and wrap by seven: 8 is Sunday again, 0 is
// Saturday and -6 is Sunday. INT64_MIN leaves remainder 6 modulo 7 and so names Friday;
// subtracting 1 before taking the remainder would overflow.
TEST(Schedule, Summary) {
    struct Case {
        Schedule schedule;
        const char* expected;
    } cases[] = {
        {Schedule::manual(), "Manual"},
        {Schedule::everyHours(1), "Every hour"},
        {Schedule::everyHours(6), "Every 6 hours"},
        {Schedule::everyHours(0), "Every 0 hours"},
        {Schedule::everyHours(-2), "Every -2 hours"},
        {Schedule::daily(2, 5), "Daily at 02:05"},
        {Schedule::daily(23, 0), "Daily at 23:00"},
        {Schedule::daily(123, 7), "Daily at 123:07"},
        {Schedule::weekly(2, 23, 0), "Mondays at 23:00"},
        {Schedule::weekly(1, 2, 30), "Sundays at 02:30"},
        {Schedule::weekly(7, 2, 30), "Saturdays at 02:30"},
        {Schedule::weekly(8, 2, 30), "Sundays at 02:30"},
        {Schedule::weekly(0, 2, 30), "Saturdays at 02:30"},
        {Schedule::weekly(-6, 2, 30), "Sundays at 02:30"},
        {Schedule::weekly(INT64_MIN, 0, 0), "Fridays at 00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.schedule.summary(), c.expected);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// The text must be a valid UTC instant, as the optional is dereferenced unchecked.
Date at(const char* iso) { return *parseISO8601(iso); }

// Sets TZ for one test and puts the old value back.
struct ScopedTZ : test::ScopedEnv {
    // Has to be alive while Calendar::current() runs, so tests create it first and keep it to the
    // end of their scope.
    explicit ScopedTZ(const char* zone) : ScopedEnv("TZ", zone) {}
};

struct NextRunCase {
    const char* name;
    Schedule schedule;
    const char* after;
    // Empty when the schedule has no next run.
    std::optional<std::string> expected;
};

// Takes the calendar once from the current TZ and uses it for the whole table, so a test needs one
// call per zone.
void expectNextRuns(const std::vector<NextRunCase>& cases) {
    const Calendar calendar = Calendar::current();
    for (const auto& c : cases) {
        auto next = c.schedule.nextRun(at(c.after), calendar);
        std::optional<std::string> got;
        // Results are compared as text so that a failure prints readable times; no result stays an
        // empty optional.
        if (next) got = formatISO8601(*next);
        EXPECT_EQ(got, c.expected) << c.name << " (" << calendar.timeZoneID << ")";
    }
}

// TZ may hold a plain name, a name after a colon or a path into the zoneinfo folder, and all three
// lead to the bare zone name. The braces end each override before the next one starts.
TEST(ScheduleNextRun, TakesTheZoneFromTZ) {
    {
        ScopedTZ tz("America/New_York");
        EXPECT_EQ(Calendar::current().timeZoneID, "America/New_York");
    }
    {
        ScopedTZ tz(":Europe/Berlin");
        EXPECT_EQ(Calendar::current().timeZoneID, "Europe/Berlin");
    }
    {
        ScopedTZ tz("/usr/share/zoneinfo/Asia/Tokyo");
        EXPECT_EQ(Calendar::current().timeZoneID, "Asia/Tokyo");
    }
    {
        // Not a zone name: a zone ICU knows, UTC when nothing better is found.
        ScopedTZ tz("Nowhere/Nothing");
        // What replaces an unknown name depends on the machine, so the test asks only that it is
        // another name and not empty.
        EXPECT_NE(Calendar::current().timeZoneID, "Nowhere/Nothing");
        EXPECT_FALSE(Calendar::current().timeZoneID.empty());
    }
}

// UTC has no clock changes, so the basic rules show on their own. Daily and weekly runs come
// strictly after the given instant: asked at 02:30:00 exactly, the answer is the next day. Hourly
// runs add the count to the instant and keep its seconds, so 0 returns the same instant and -1
// goes back an hour. INT64_MAX / 1000 hours overflows when turned into seconds and gives none.
// Weekday 8 or hour 24 also gives none, although summary() still has a text for them.
TEST(ScheduleNextRun, PlainDays) {
    ScopedTZ tz("UTC");
    expectNextRuns({
        {"manual", Schedule::manual(), "2025-06-01T00:00:00Z", std::nullopt},
        {"every 6 hours", Schedule::everyHours(6), "2025-06-01T00:17:03Z", "2025-06-01T06:17:03Z"},
        {"every 0 hours", Schedule::everyHours(0), "2025-06-01T00:17:03Z", "2025-06-01T00:17:03Z"},
        {"every -1 hours", Schedule::everyHours(-1), "2025-06-01T00:17:03Z", "2025-05-31T23:17:03Z"},
        {"hour count too large", Schedule::everyHours(INT64_MAX / 1000), "2025-06-01T00:00:00Z",
         std::nullopt},
        {"daily just before", Schedule::daily(2, 30), "2025-06-01T02:29:59Z", "2025-06-01T02:30:00Z"},
        {"daily at the time", Schedule::daily(2, 30), "2025-06-01T02:30:00Z", "2025-06-02T02:30:00Z"},
        {"daily after", Schedule::daily(2, 30), "2025-06-01T13:00:00Z", "2025-06-02T02:30:00Z"},
        {"daily across a year", Schedule::daily(0, 0), "2025-12-31T23:59:59Z", "2026-01-01T00:00:00Z"},
        // 2025-06-01 is a Sunday.
        {"weekly Sunday, later that Sunday", Schedule::weekly(1, 2, 30), "2025-06-01T03:00:00Z",
         "2025-06-08T02:30:00Z"},
        {"weekly Sunday, before", Schedule::weekly(1, 2, 30), "2025-06-01T01:00:00Z", "2025-06-01T02:30:00Z"},
        {"weekly Saturday", Schedule::weekly(7, 23, 59), "2025-06-01T00:00:00Z", "2025-06-07T23:59:00Z"},
        {"weekly Monday", Schedule::weekly(2, 23, 0), "2025-06-01T00:00:00Z", "2025-06-02T23:00:00Z"},
        {"weekday 0", Schedule::weekly(0, 2, 0), "2025-06-01T00:00:00Z", std::nullopt},
        {"weekday 8", Schedule::weekly(8, 2, 0), "2025-06-01T00:00:00Z", std::nullopt},
        {"hour 24", Schedule::daily(24, 0), "2025-06-01T00:00:00Z", std::nullopt},
        {"minute 60", Schedule::daily(1, 60), "2025-06-01T00:00:00Z", std::nullopt},
        {"negative minute", Schedule::daily(1, -1), "2025-06-01T00:00:00Z", std::nullopt},
    });
}

// A time inside the gap runs once, at 07:00Z, which is 03:00 EDT. Asking again from there leads to
// the following day, so the moved run is not repeated. The offset changes from five to four hours:
// 09:00 is 14:00Z the day before and 13:00Z on the day. Adding 24 hours does not follow this, and
// a run at 09:00 lands on 10:00.
TEST(ScheduleNextRun, NewYorkSpringForward) {
    // 2025-03-09: clocks go from 02:00 EST to 03:00 EDT (07:00Z); 02:30 does not exist.
    ScopedTZ tz("America/New_York");
    expectNextRuns({
        {"skipped time fires at the end of the gap", Schedule::daily(2, 30), "2025-03-08T12:00:00Z",
         "2025-03-09T07:00:00Z"},
        {"after the gap, the next day", Schedule::daily(2, 30), "2025-03-09T07:00:00Z",
         "2025-03-10T06:30:00Z"},
        {"before the gap, in EST", Schedule::daily(1, 30), "2025-03-08T12:00:00Z", "2025-03-09T06:30:00Z"},
        {"after the gap, in EDT", Schedule::daily(3, 30), "2025-03-08T12:00:00Z", "2025-03-09T07:30:00Z"},
        {"daily keeps wall time", Schedule::daily(9, 0), "2025-03-08T15:00:00Z", "2025-03-09T13:00:00Z"},
        {"hourly is plain seconds", Schedule::everyHours(1), "2025-03-09T06:30:00Z", "2025-03-09T07:30:00Z"},
        {"every 24 hours drifts an hour", Schedule::everyHours(24), "2025-03-08T14:00:00Z",
         "2025-03-09T14:00:00Z"},
        {"weekly Sunday in the gap", Schedule::weekly(1, 2, 30), "2025-03-05T12:00:00Z",
         "2025-03-09T07:00:00Z"},
        {"weekly Sunday after", Schedule::weekly(1, 2, 30), "2025-03-09T08:00:00Z", "2025-03-16T06:30:00Z"},
    });
}

// The first 01:30 is EDT, 05:30Z, and the second is EST, 06:30Z. A daily run takes the first, and
// asking from it skips the second, so the job does not run twice that night. An hourly schedule
// ignores the clock and does hit 06:30Z. Three hours from 04:00Z, midnight EDT, reach 07:00Z,
// which is 02:00 EST and not 03:00.
TEST(ScheduleNextRun, NewYorkFallBack) {
    // 2025-11-02: clocks go from 02:00 EDT back to 01:00 EST (06:00Z); 01:30 happens twice.
    ScopedTZ tz("America/New_York");
    expectNextRuns({
        {"repeated time takes the first", Schedule::daily(1, 30), "2025-11-01T12:00:00Z",
         "2025-11-02T05:30:00Z"},
        {"after the first, the next day", Schedule::daily(1, 30), "2025-11-02T05:30:00Z",
         "2025-11-03T06:30:00Z"},
        {"before the change, in EDT", Schedule::daily(0, 30), "2025-11-01T12:00:00Z", "2025-11-02T04:30:00Z"},
        {"after the change, in EST", Schedule::daily(2, 30), "2025-11-01T12:00:00Z", "2025-11-02T07:30:00Z"},
        {"hourly is plain seconds", Schedule::everyHours(1), "2025-11-02T05:30:00Z", "2025-11-02T06:30:00Z"},
        {"every 3 hours", Schedule::everyHours(3), "2025-11-02T04:00:00Z", "2025-11-02T07:00:00Z"},
        {"weekly Sunday repeated time", Schedule::weekly(1, 1, 30), "2025-10-29T12:00:00Z",
         "2025-11-02T05:30:00Z"},
        {"weekly Monday after", Schedule::weekly(2, 1, 30), "2025-11-02T12:00:00Z", "2025-11-03T06:30:00Z"},
    });
}

// Repeats the rules in a zone ahead of UTC, where a local night run falls close to midnight UTC.
// The missing 02:30 in spring becomes 03:00 CEST, 01:00Z. In autumn the first 02:30 is CEST,
// 00:30Z; the later one at 01:30Z is passed over. The last two rows show the plain offsets: 02:30
// is 00:30Z in summer and 01:30Z in winter.
TEST(ScheduleNextRun, Berlin) {
    // 2025-03-30: 02:00 CET becomes 03:00 CEST (01:00Z). 2025-10-26: 03:00 CEST becomes 02:00 CET (01:00Z).
    ScopedTZ tz("Europe/Berlin");
    expectNextRuns({
        {"spring gap", Schedule::daily(2, 30), "2025-03-29T12:00:00Z", "2025-03-30T01:00:00Z"},
        {"spring, before the gap", Schedule::daily(1, 59), "2025-03-29T12:00:00Z", "2025-03-30T00:59:00Z"},
        {"spring, the day after", Schedule::daily(2, 30), "2025-03-30T01:00:00Z", "2025-03-31T00:30:00Z"},
        {"autumn repeat takes the first", Schedule::daily(2, 30), "2025-10-25T12:00:00Z",
         "2025-10-26T00:30:00Z"},
        {"autumn, the day after", Schedule::daily(2, 30), "2025-10-26T00:30:00Z", "2025-10-27T01:30:00Z"},
        {"weekly Sunday autumn", Schedule::weekly(1, 2, 30), "2025-10-22T12:00:00Z", "2025-10-26T00:30:00Z"},
        {"weekly Sunday spring", Schedule::weekly(1, 2, 30), "2025-03-26T12:00:00Z", "2025-03-30T01:00:00Z"},
        {"hourly across the change", Schedule::everyHours(2), "2025-10-26T00:30:00Z", "2025-10-26T02:30:00Z"},
        {"summer", Schedule::daily(2, 30), "2025-07-01T12:00:00Z", "2025-07-02T00:30:00Z"},
        {"winter", Schedule::daily(2, 30), "2025-01-01T12:00:00Z", "2025-01-02T01:30:00Z"},
    });
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Builds the calendar directly from a zone name, so TZ plays no part. For the two extreme instants
// most answers are left open: none is accepted, and a result merely has to differ from the start.
TEST(ScheduleNextRun, ExtremeInstantsGiveAnAnswerOrNone) {
    const Calendar calendar{"America/New_York"};
    const Date extremes[] = {Date(std::chrono::seconds(INT64_MAX)), Date(std::chrono::seconds(INT64_MIN)),
                             Date(std::chrono::seconds(0))};
    for (const Date& d : extremes) {
        // The two hourly schedules push in opposite directions, so each end of the range gets one
        // step that would leave it.
        for (const Schedule& s : {Schedule::daily(2, 30), Schedule::weekly(3, 4, 5), Schedule::everyHours(1),
                                  Schedule::everyHours(-1)}) {
            auto next = s.nextRun(d, calendar);
            if (next) {
                EXPECT_NE(*next, d) << s.summary();
            }
        }
    }
    // One more hour does not fit after the largest instant, and the overflow must give none
    // instead of wrapping to a date in the past.
    EXPECT_EQ(Schedule::everyHours(1).nextRun(Date(std::chrono::seconds(INT64_MAX)), calendar), std::nullopt);
    // Instant 0 is 19:00 EST on 31 December 1969 in New York, so the next 02:30 is on 1 January,
    // five hours behind UTC: 07:30Z.
    EXPECT_EQ(Schedule::daily(2, 30).nextRun(Date(std::chrono::seconds(0)), calendar),
              *parseISO8601("1970-01-01T07:30:00Z"));
    // An unknown zone name behaves as UTC rather than failing.
    EXPECT_EQ(
        Schedule::daily(2, 30).nextRun(*parseISO8601("2025-06-01T00:00:00Z"), Calendar{"Nowhere/Nothing"}),
        *parseISO8601("2025-06-01T02:30:00Z"));
}

}  // namespace
}  // namespace quarn
