#include "platform/byte_count.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace quarn::platform {
namespace {

std::string trimmedFixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    std::string s = buffer;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

}  // namespace

std::string formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    // Magnitudes in double: exact enough for display, and no overflow at the 64-bit minimum.
    double magnitude = std::fabs(static_cast<double>(bytes));
    const char* sign = bytes < 0 ? "-" : "";
    if (magnitude < 1000)
        return sign + std::to_string(static_cast<long long>(magnitude)) +
               (magnitude == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    double value = magnitude / 1000;
    while (unit < 5) {
        int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        // Move up when rounding at this unit's precision would print 1000.
        double rounded = std::round(value * std::pow(10, digits)) / std::pow(10, digits);
        if (rounded < 1000) break;
        value /= 1000;
        ++unit;
    }
    int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return sign + trimmedFixed(value, digits) + " " + units[unit];
}

}  // namespace quarn::platform
