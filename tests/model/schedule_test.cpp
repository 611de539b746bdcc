#include "core/model/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn {
namespace {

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
        {"as written", "{\n  \"daily\" : {\n    \"hour\" : 23,\n    \"minute\" : 0\n  }\n}", Schedule::daily(23, 0)},
    };
    for (const auto& c : cases) {
        Schedule s = Json::parse(c.json).get<Schedule>();
        EXPECT_EQ(s, c.expected) << c.name;
        EXPECT_EQ(Json(s).get<Schedule>(), s) << c.name;
    }
    EXPECT_EQ(Json(Schedule::manual()).dump(), R"({"manual":{}})");
    EXPECT_EQ(Json(Schedule::everyHours(6)).dump(), R"({"everyHours":{"_0":6}})");
    EXPECT_EQ(Json(Schedule::daily(2, 30)).dump(), R"({"daily":{"hour":2,"minute":30}})");
    EXPECT_EQ(Json(Schedule::weekly(2, 2, 30)), Json::parse(R"({"weekly":{"weekday":2,"hour":2,"minute":30}})"));
}

TEST(Schedule, RejectsBadForms) {
    struct Case {
        const char* name;
        const char* json;
        bool keyCount;
    } cases[] = {
        {"empty", "{}", true},
        {"two cases", R"({"daily": {"hour": 2, "minute": 0}, "weekly": {"weekday": 1, "hour": 2, "minute": 0}})", true},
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
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const Json::exception& e) {
            bool countMessage =
                std::string(e.what()).find("Invalid number of keys found, expected one.") != std::string::npos;
            EXPECT_EQ(countMessage, c.keyCount) << c.name << ": " << e.what();
        }
    }
}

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
