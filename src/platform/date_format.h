#pragma once
// Calendar fields of an instant in UTC or the local time zone, and one formatter for the stamps
// written into names, logs, headers and output. Safe from any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

struct CivilTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const CivilTime&) const = default;
};

CivilTime utcTime(std::chrono::sys_seconds instant);
// In the zone TZ names right now (read afresh on each call), or the system's zone.
CivilTime localTime(std::chrono::sys_seconds instant);
// The instant a local wall-clock time names (the earlier one when it is ambiguous); nothing when
// the time zone can't place it.
std::optional<std::chrono::sys_seconds> fromLocalTime(const CivilTime& time);

// Writes `time` after `pattern`, where yyyy, MM, dd, HH, mm and ss stand for the zero-padded
// fields and every other character is copied: "yyyy-MM-ddTHH:mm:ssZ" gives "2025-03-01T02:30:00Z".
std::string formatTime(const CivilTime& time, std::string_view pattern);

// The same in UTC, the common case.
inline std::string formatUTC(std::chrono::sys_seconds instant, std::string_view pattern) {
    return formatTime(utcTime(instant), pattern);
}

}  // namespace quarn::platform
