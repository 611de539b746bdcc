#pragma once
// Time zones by their IANA names and wall-clock arithmetic in them, through ICU (the same zone data
// and rules the schedules were written for). Safe from any thread.
#include <chrono>
#include <optional>
#include <string>

namespace quarn::platform::TimeZones {

// Whether ICU knows a zone by this name.
bool isKnown(const std::string& id);

// The name of the zone the host is set to, empty when it can't be told.
std::string hostZoneID();

// The first instant strictly after `after` at hour:minute:00 wall time in the zone, on any day
// (weekday 0) or on the given weekday (1 Sunday … 7 Saturday). Skipped wall times move to the end of
// the gap, repeated ones take their first occurrence. Nothing for an unknown zone or a date before
// the common era.
std::optional<std::chrono::sys_seconds> nextWallTime(std::chrono::sys_seconds after,
                                                     const std::string& zoneID, int weekday, int hour,
                                                     int minute);

}  // namespace quarn::platform::TimeZones
