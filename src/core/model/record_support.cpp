/*
 * Turns JSON values into strict integers and picks the payload out of a single-case object.
 * requiredInt and intOrDefault differ only in how they treat a missing key; both leave the
 * conversion to intValue, so a present but unsuitable value fails in either.
 */
#include "core/model/record_support.h"

#include <cmath>
#include <limits>

namespace quarn {

std::int64_t intValue(const Json& j) {
    if (j.is_number_integer()) {
        // is_number_integer also holds for unsigned values, so those above 2^63 - 1 are refused
        // here before the signed read below could change their value.
        if (j.is_number_unsigned() &&
            j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            decodeFailure("integer out of range", j);
        return j.get<std::int64_t>();
    }
    if (j.is_number_float()) {
        // 3.0 is read as 3, while 3.5 fails the trunc test.
        double d = j.get<double>();
        // 2^63 is the first double past the range; every whole double below it converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        decodeFailure("expected a whole number", j);
    }
    throw Json::type_error::create(302, std::string("type must be number, but is ") + j.type_name(), &j);
}

std::int64_t requiredInt(const Json& j, std::string_view key) {
    const Json* v = member(j, key);
    if (!v) decodeFailure("missing key: " + std::string(key), j);
    return intValue(*v);
}

std::int64_t intOrDefault(const Json& j, std::string_view key, std::int64_t fallback) {
    const Json* v = member(j, key);
    return v ? intValue(*v) : fallback;
}

// The returned payload is a reference into j, not a copy, so j must outlive the result.
std::pair<std::string, const Json&> payloadCase(const Json& j,
                                                std::initializer_list<std::string_view> cases) {
    if (!j.is_object())
        throw Json::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), &j);
    const Json* found = nullptr;
    std::string name;
    int count = 0;
    for (std::string_view c : cases) {
        auto it = j.find(c);
        if (it == j.end()) continue;
        ++count;
        found = &*it;
        name = std::string(c);
    }
    // A count of one also means that found is set, which the dereferences below rely on.
    if (count != 1) throw Json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
    if (!found->is_object())
        throw Json::type_error::create(302, "expected an object payload for case " + name, found);
    return {name, *found};
}

}  // namespace quarn
