#pragma once
// Instants as stored in the JSON files: whole seconds in UTC, written "2025-03-01T02:30:00Z".
// Any other form (fractional seconds, offsets, missing Z) is rejected so a store reads all or nothing.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

using Date = std::chrono::sys_seconds;

Date now();
std::string formatISO8601(Date d);
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace quarn

template <>
struct nlohmann::adl_serializer<quarn::Date> {
    static void to_json(nlohmann::json& j, const quarn::Date& d) { j = quarn::formatISO8601(d); }
    static void from_json(const nlohmann::json& j, quarn::Date& d) {
        auto parsed = quarn::parseISO8601(j.get<std::string>());
        if (!parsed)
            throw nlohmann::json::other_error::create(501, "invalid date: " + j.get<std::string>(), &j);
        d = *parsed;
    }
};
