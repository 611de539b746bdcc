/*
 * utcTime and localTime turn an instant into calendar fields, the first by chrono arithmetic
 * alone, the second through the C library's zone data. fromLocalTime goes the other way with
 * mktime. formatTime writes the fields as given, so the zone is settled by whichever function made
 * them.
 */
#include "platform/date_format.h"

#include <fmt/format.h>

#include <ctime>

namespace quarn::platform {

CivilTime utcTime(std::chrono::sys_seconds instant) {
    using namespace std::chrono;
    // floor rounds down before 1970 too: one second before the epoch falls on day -1 with 86399
    // seconds left, which is 1969-12-31 23:59:59.
    const auto day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> t{instant - day};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(t.hours().count()),
            static_cast<int>(t.minutes().count()),
            static_cast<int>(t.seconds().count())};
}

CivilTime localTime(std::chrono::sys_seconds instant) {
    ::tzset();
    const std::time_t t = std::chrono::system_clock::to_time_t(instant);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return utcTime(instant);
    // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<std::chrono::sys_seconds> fromLocalTime(const CivilTime& c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // A negative value makes mktime find out itself whether summer time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);  // mktime reads TZ afresh
    // -1 is also the instant one second before the epoch, a real time near 1970.
    if (t == static_cast<std::time_t>(-1) && !(c.year == 1969 || c.year == 1970)) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(t));
}

std::string formatTime(const CivilTime& c, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 4);
    for (std::size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("yyyy")) {
            fmt::format_to(std::back_inserter(out), "{:04}", c.year);
            i += 4;
            continue;
        }
        // -1 means that no field matched, since 0 is a valid hour, minute or second.
        int value = -1;
        if (rest.starts_with("MM"))
            value = c.month;
        else if (rest.starts_with("dd"))
            value = c.day;
        else if (rest.starts_with("HH"))
            value = c.hour;
        else if (rest.starts_with("mm"))
            value = c.minute;
        else if (rest.starts_with("ss"))
            value = c.second;
        if (value >= 0) {
            fmt::format_to(std::back_inserter(out), "{:02}", value);
            i += 2;
            continue;
        }
        out.push_back(pattern[i++]);
    }
    return out;
}

}  // namespace quarn::platform
