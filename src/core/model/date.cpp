/*
 * Reads the clock and converts instants to and from one fixed UTC text of whole seconds, with a
 * strict parse that gives nothing on bad input.
 */
#include "core/model/date.h"

#include "platform/date_format.h"

namespace quarn {

// Rounds down to drop the fraction, which the stored text cannot hold.
Date now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string formatISO8601(Date d) { return platform::formatUTC(d, "yyyy-MM-ddTHH:mm:ssZ"); }

std::optional<Date> parseISO8601(std::string_view s) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SSZ, exactly 20 characters.
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != 'Z')
        return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, se))
        return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // The date is checked against the calendar before sys_days converts it, so 2025-02-29 is
    // refused, as is a leap second written 60.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    return sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
}

}  // namespace quarn
