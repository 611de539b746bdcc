#pragma once
// Decoding helpers shared by the records: strict integers (a JSON number that is not a whole
// value fails rather than being truncated), the case key of an enumeration with payloads, and
// the list of an enumeration's cases from its raw-name table.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/json_codec.h"

namespace quarn {

// A whole number that fits a signed 64-bit integer; anything else fails the decode.
std::int64_t intValue(const Json& j);
std::int64_t requiredInt(const Json& j, std::string_view key);
std::int64_t intOrDefault(const Json& j, std::string_view key, std::int64_t fallback);

// The one case key of {"case": {payload}} among the given case names (other keys are ignored).
// Fails with "Invalid number of keys found, expected one." unless exactly one is present, and
// when its value is not an object.
std::pair<std::string, const Json&> payloadCase(const Json& j, std::initializer_list<std::string_view> cases);

template <class E>
std::vector<E> allCases() {
    std::vector<E> out;
    for (const auto& entry : EnumTable<E>::entries) out.push_back(entry.first);
    return out;
}

}  // namespace quarn
