#pragma once
// Helpers for the records' JSON form: required and optional keys (null reads as missing), absent
// optionals left out, enumerations through one table of raw names, and the one-key-object form of
// enumerations with payloads. Decoding failures throw nlohmann::json exceptions.
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/date.h"
#include "core/model/uuid.h"

namespace quarn {

using Json = nlohmann::json;

[[noreturn]] inline void decodeFailure(const std::string& what, const Json& at) {
    throw Json::other_error::create(501, what, &at);
}

inline const Json* member(const Json& j, std::string_view key) {
    if (!j.is_object()) decodeFailure("expected an object", j);
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

// A key that must be present and not null.
template <class T>
T required(const Json& j, std::string_view key) {
    const Json* v = member(j, key);
    if (!v) decodeFailure("missing key: " + std::string(key), j);
    return v->get<T>();
}

template <class T>
std::optional<T> optional(const Json& j, std::string_view key) {
    const Json* v = member(j, key);
    if (!v) return std::nullopt;
    return v->get<T>();
}

// A key whose absence takes a default (for decoders that keep older files readable).
template <class T>
T orDefault(const Json& j, std::string_view key, T fallback) {
    const Json* v = member(j, key);
    if (!v) return fallback;
    return v->get<T>();
}

template <class T>
void putOptional(Json& j, std::string_view key, const std::optional<T>& value) {
    if (value) j[std::string(key)] = *value;
}

// One table of raw names per enumeration serves both directions.
template <class E>
struct EnumTable;

template <class E>
std::string_view rawValue(E e) {
    for (const auto& [value, name] : EnumTable<E>::entries)
        if (value == e) return name;
    return {};
}

template <class E>
std::optional<E> fromRawValue(std::string_view name) {
    for (const auto& [value, raw] : EnumTable<E>::entries)
        if (raw == name) return value;
    return std::nullopt;
}

template <class E>
void enumToJson(Json& j, E e) {
    j = std::string(rawValue(e));
}

template <class E>
void enumFromJson(const Json& j, E& e) {
    if (!j.is_string()) decodeFailure("expected an enumeration name", j);
    auto v = fromRawValue<E>(j.get_ref<const std::string&>());
    if (!v) decodeFailure("unknown enumeration value: " + j.get<std::string>(), j);
    e = *v;
}

// Declares the raw-name table of an enumeration and its JSON form. Use at namespace quarn scope.
#define QUARN_ENUM_TABLE(E, ...)                                                 \
    template <>                                                                  \
    struct EnumTable<E> {                                                        \
        static constexpr std::pair<E, std::string_view> entries[] = __VA_ARGS__; \
    };                                                                           \
    inline void to_json(::quarn::Json& j, E e) { ::quarn::enumToJson(j, e); }    \
    inline void from_json(const ::quarn::Json& j, E& e) { ::quarn::enumFromJson(j, e); }

}  // namespace quarn
