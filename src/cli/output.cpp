/*
 * Turns instants and byte counts into text through the platform formatters, and reads decimal text
 * back into an integer digit by digit.
 */
#include "cli/output.h"

#include <limits>

#include "platform/byte_count.h"
#include "platform/date_format.h"

namespace quarn::cli {

std::string dateText(Date instant) { return platform::formatUTC(instant, "yyyy-MM-dd HH:mm:ss +0000"); }

std::string nowText() { return dateText(now()); }

std::string byteCountText(std::int64_t bytes) { return platform::formatByteCount(bytes); }

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign holds no digits and is refused like an empty text.
    if (text.empty()) return std::nullopt;
    // Accumulate toward the sign so the most negative value parses too.
    std::int64_t value = 0;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (negative) {
            // Checked before multiplying, since signed overflow is undefined: at
            // -922337203685477580 a digit 8 still fits and gives the minimum, while 9 moves the
            // bound to -922337203685477579 and is refused.
            if (value < (lo + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (hi - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace quarn::cli
