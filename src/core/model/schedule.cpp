/*
 * Computes when a schedule fires next, describes it in words and stores it as JSON. Each operation
 * branches on the variant held in Schedule::value, so a new alternative needs a case in
 * SummaryText, nextRun, Encode and from_json. Interval schedules use plain arithmetic on seconds,
 * while daily and weekly ones are resolved by the platform's time zone code, using the zone named
 * in the Calendar.
 */
#include "core/model/schedule.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/model/record_support.h"
#include "platform/environment.h"
#include "platform/time_zone.h"

namespace quarn {

namespace {

using platform::TimeZones::isKnown;

}  // namespace

// A TZ that ICU does not know by name (a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3") is left
// to ICU's own reading of the host's zone.
Calendar Calendar::current() {
    if (auto tz = platform::nonEmptyEnvironmentVariable("TZ")) {
        std::string id = *tz;
        // POSIX allows a leading colon in TZ; ":Europe/Berlin" becomes "Europe/Berlin". The index
        // is valid because the variable is not empty, but a lone ":" leaves an empty id, which the
        // check below passes over.
        if (id[0] == ':') id.erase(0, 1);
        // TZ may name a zone file; its path below the zone folder is the zone's name.
        if (auto at = id.find("zoneinfo/"); at != std::string::npos) id.erase(0, at + 9);
        if (!id.empty() && isKnown(id)) return {id};
    }
    const std::string id = platform::TimeZones::hostZoneID();
    // Like the C library, a zone nobody knows counts as UTC.
    return {!id.empty() && isKnown(id) ? id : "UTC"};
}

std::string weekdayName(std::int64_t weekday) {
    static constexpr const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    // Adding 6 shifts 1 to index 0, and the second modulo keeps the index within 0 to 6 even when
    // the first remainder is negative: 1 gives Sunday, 0 gives Saturday, and -1 gives (-1 + 6) % 7
    // = 5, Friday.
    return names[((weekday % 7) + 6) % 7];
}

namespace {

std::string clockTime(std::int64_t hour, std::int64_t minute) {
    // Pads to two digits, so 7 and 5 give "07:05". Values out of range are printed as they are.
    return fmt::format("{:02}:{:02}", hour, minute);
}

struct SummaryText {
    std::string operator()(const Schedule::Manual&) const { return "Manual"; }
    std::string operator()(const Schedule::EveryHours& s) const {
        return s.hours == 1 ? "Every hour" : "Every " + std::to_string(s.hours) + " hours";
    }
    std::string operator()(const Schedule::Daily& s) const {
        return "Daily at " + clockTime(s.hour, s.minute);
    }
    std::string operator()(const Schedule::Weekly& s) const {
        return weekdayName(s.weekday) + "s at " + clockTime(s.hour, s.minute);
    }
};

std::optional<Date> nextWallTime(Date after, const Calendar& calendar, int weekday, int hour, int minute) {
    return platform::TimeZones::nextWallTime(after, calendar.timeZoneID, weekday, hour, minute);
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

std::string Schedule::summary() const { return std::visit(SummaryText{}, value); }

std::optional<Date> Schedule::nextRun(Date after, const Calendar& calendar) const {
    if (const auto* every = std::get_if<EveryHours>(&value)) {
        constexpr std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
        // Checked by division, because multiplying first could itself overflow, which is undefined
        // for signed integers.
        if (every->hours > maxInt / 3600 || every->hours < minInt / 3600) return std::nullopt;
        const std::int64_t step = every->hours * 3600;
        const std::int64_t base = after.time_since_epoch().count();
        // The limit is moved by step instead of computing base + step, so the test cannot overflow
        // either. Six hours make a step of 21600 seconds, refused only when base lies within 21600
        // of the maximum.
        if ((step > 0 && base > maxInt - step) || (step < 0 && base < minInt - step)) return std::nullopt;
        return Date(std::chrono::seconds(base + step));
    }
    if (const auto* daily = std::get_if<Daily>(&value)) {
        if (!inRange(daily->hour, 0, 23) || !inRange(daily->minute, 0, 59)) return std::nullopt;
        // Weekday 0 lies outside 1 to 7 and stands for a time not tied to a weekday. The range
        // checks come before the casts, so narrowing to int loses nothing.
        return nextWallTime(after, calendar, 0, static_cast<int>(daily->hour),
                            static_cast<int>(daily->minute));
    }
    if (const auto* weekly = std::get_if<Weekly>(&value)) {
        if (!inRange(weekly->weekday, 1, 7) || !inRange(weekly->hour, 0, 23) ||
            !inRange(weekly->minute, 0, 59))
            return std::nullopt;
        return nextWallTime(after, calendar, static_cast<int>(weekly->weekday),
                            static_cast<int>(weekly->hour), static_cast<int>(weekly->minute));
    }
    // Only a manual schedule gets here.
    return std::nullopt;
}

namespace {

// Writes an object with the case name as its one key, such as {"daily": {"hour": 2, "minute":
// 30}}. Manual keeps an empty payload object because payloadCase refuses a case without one.
struct Encode {
    Json operator()(const Schedule::Manual&) const { return {{"manual", Json::object()}}; }
    Json operator()(const Schedule::EveryHours& s) const { return {{"everyHours", {{"_0", s.hours}}}}; }
    Json operator()(const Schedule::Daily& s) const {
        return {{"daily", {{"hour", s.hour}, {"minute", s.minute}}}};
    }
    Json operator()(const Schedule::Weekly& s) const {
        return {{"weekly", {{"weekday", s.weekday}, {"hour", s.hour}, {"minute", s.minute}}}};
    }
};

}  // namespace

void to_json(Json& j, const Schedule& s) { j = std::visit(Encode{}, s.value); }

void from_json(const Json& j, Schedule& s) {
    // payload refers into j. Only these four names can come back, so the final else is weekly; a
    // name added here needs its own branch.
    auto [name, payload] = payloadCase(j, {"manual", "everyHours", "daily", "weekly"});
    if (name == "manual") {
        s = Schedule::manual();
    } else if (name == "everyHours") {
        s = Schedule::everyHours(requiredInt(payload, "_0"));
    } else if (name == "daily") {
        // Read into a variable first because C++ leaves the evaluation order of function arguments
        // open; this way a missing hour is reported before a missing minute.
        const auto hour = requiredInt(payload, "hour");
        s = Schedule::daily(hour, requiredInt(payload, "minute"));
    } else {
        const auto weekday = requiredInt(payload, "weekday");
        const auto hour = requiredInt(payload, "hour");
        s = Schedule::weekly(weekday, hour, requiredInt(payload, "minute"));
    }
}

}  // namespace quarn
