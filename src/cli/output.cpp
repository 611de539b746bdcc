#include "cli/output.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace quarn::cli {

std::string dateText(Date instant) {
    using namespace std::chrono;
    auto day = floor<days>(instant);
    year_month_day ymd{day};
    hh_mm_ss<seconds> t{instant - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       t.hours().count(), t.minutes().count(), t.seconds().count());
}

std::string nowText() { return dateText(now()); }

std::string byteCountText(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    // Work on the magnitude as unsigned so INT64_MIN has one too.
    const bool negative = bytes < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude == 1) return sign + "1 byte";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + " bytes";

    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    std::size_t u = 0;
    double value = static_cast<double>(magnitude) / 1000.0;
    while (u + 1 < units.size() && value >= 1000.0) {
        value /= 1000.0;
        ++u;
    }
    double scale = std::pow(10.0, units[u].decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded >= 1000.0 && u + 1 < units.size()) {
        ++u;
        scale = std::pow(10.0, units[u].decimals);
        rounded = std::round(value / 1000.0 * scale) / scale;
    }
    std::string text = fmt::format("{:.{}f}", rounded, units[u].decimals);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return sign + text + " " + units[u].name;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the sign so the most negative value parses too.
    std::int64_t value = 0;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (negative) {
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
