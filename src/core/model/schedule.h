#pragma once
// When a backup job runs on its own: manual, every n hours, daily at a wall-clock time, or weekly
// on a weekday (1 = Sunday … 7 = Saturday) at a time. Payloads are not range-checked; the
// operations say what they do with values out of range. A plain value, safe to copy across threads.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/model/date.h"
#include "core/model/json_codec.h"

namespace quarn {

// The Gregorian calendar of one time zone, which evaluates wall-clock times.
struct Calendar {
    std::string timeZoneID;  // an IANA name such as "Europe/Berlin"

    // The user's time zone: TZ when set, otherwise the system's.
    static Calendar current();
    bool operator==(const Calendar&) const = default;
};

struct Schedule {
    struct Manual {
        bool operator==(const Manual&) const = default;
    };
    struct EveryHours {
        std::int64_t hours = 1;  // stored under "_0"
        bool operator==(const EveryHours&) const = default;
    };
    struct Daily {
        std::int64_t hour = 0;
        std::int64_t minute = 0;
        bool operator==(const Daily&) const = default;
    };
    struct Weekly {
        std::int64_t weekday = 1;
        std::int64_t hour = 0;
        std::int64_t minute = 0;
        bool operator==(const Weekly&) const = default;
    };

    std::variant<Manual, EveryHours, Daily, Weekly> value;

    static Schedule manual() { return {Manual{}}; }
    static Schedule everyHours(std::int64_t n) { return {EveryHours{n}}; }
    static Schedule daily(std::int64_t hour, std::int64_t minute) { return {Daily{hour, minute}}; }
    static Schedule weekly(std::int64_t weekday, std::int64_t hour, std::int64_t minute) {
        return {Weekly{weekday, hour, minute}};
    }

    bool isManual() const { return std::holds_alternative<Manual>(value); }

    // "Manual", "Every hour", "Every 6 hours", "Daily at 02:30", "Mondays at 23:00".
    std::string summary() const;

    // The next firing strictly after the instant, in the calendar's time zone. A wall-clock time
    // that a clock change skips fires at the first instant after the gap; one that occurs twice
    // fires at its first occurrence. Absent for manual, out-of-range payloads and overflow.
    std::optional<Date> nextRun(Date after, const Calendar& calendar) const;

    bool operator==(const Schedule&) const = default;
};

// The full English weekday name for 1 = Sunday … 7 = Saturday, taken modulo 7 for any integer.
std::string weekdayName(std::int64_t weekday);

void to_json(Json& j, const Schedule& s);
// Exactly one case key; its payload keys are required.
void from_json(const Json& j, Schedule& s);

}  // namespace quarn
