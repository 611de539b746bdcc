/*
 * Looks up zones in ICU and finds the next moment a wall clock shows a given time. The search
 * takes the local date of the starting instant, walks forward a day at a time, and turns the
 * wanted hour and minute on each matching day into an instant until one lies past the start.
 */
#include "platform/time_zone.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace quarn::platform::TimeZones {

bool isKnown(const std::string& id) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    // An id ICU can't resolve yields its special unknown zone, not null, so the result has to be
    // compared with that.
    return zone && *zone != icu::TimeZone::getUnknown();
}

std::string hostZoneID() {
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    std::string id;
    if (host) {
        icu::UnicodeString uid;
        host->getID(uid);
        uid.toUTF8String(id);
    }
    return id;
}

std::optional<std::chrono::sys_seconds> nextWallTime(std::chrono::sys_seconds after,
                                                     const std::string& zoneID, int weekday, int hour,
                                                     int minute) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID));
    if (!zone) return std::nullopt;
    icu::GregorianCalendar cal(zone, status);  // adopts the zone
    if (U_FAILURE(status)) return std::nullopt;
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);

    const double afterMillis = static_cast<double>(after.time_since_epoch().count()) * 1000.0;
    cal.setTime(afterMillis, status);
    const int year = cal.get(UCAL_YEAR, status);
    const int era = cal.get(UCAL_ERA, status);
    const int month = cal.get(UCAL_MONTH, status);
    const int day = cal.get(UCAL_DATE, status);
    if (U_FAILURE(status) || era != icu::GregorianCalendar::AD) return std::nullopt;

    // A week and a day cover every weekday; the slack covers days a zone skips entirely.
    for (int offset = 0; offset < 16; ++offset) {
        // Fields left from the previous conversion are dropped, so only those set next decide the
        // instant.
        cal.clear();
        // The calendar carries days over the month's end: January 30 with offset 3 is set as day
        // 33 and read back as February 2. Noon keeps the probe clear of clock changes around
        // midnight.
        cal.set(year, month, day + offset, 12, 0, 0);
        const int y = cal.get(UCAL_YEAR, status);
        const int m = cal.get(UCAL_MONTH, status);
        const int d = cal.get(UCAL_DATE, status);
        const int dow = cal.get(UCAL_DAY_OF_WEEK, status);
        if (U_FAILURE(status)) return std::nullopt;
        if (weekday != 0 && dow != weekday) continue;
        cal.clear();
        cal.set(y, m, d, hour, minute, 0);
        const UDate millis = cal.getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        // An equal instant is refused. Starting on a Monday at exactly 09:00 and asking for
        // Mondays at 09:00, offset 0 fails here and offset 7 gives the answer.
        if (millis > afterMillis)
            return std::chrono::sys_seconds(
                std::chrono::seconds(static_cast<std::int64_t>(std::floor(millis / 1000.0))));
    }
    return std::nullopt;
}

}  // namespace quarn::platform::TimeZones
