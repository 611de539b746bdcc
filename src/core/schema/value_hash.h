#pragma once
// Hash combining for the schema records, which hash by all their fields in order.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn::schema_hash {

inline void mix(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void add(std::size_t& seed, const T& value) {
    mix(seed, std::hash<T>{}(value));
}
template <class T>
void add(std::size_t& seed, const std::optional<T>& value) {
    mix(seed, value.has_value());
    if (value) add(seed, *value);
}
template <class T>
void add(std::size_t& seed, const std::vector<T>& list) {
    mix(seed, list.size());
    for (auto& v : list) add(seed, v);
}

}  // namespace quarn::schema_hash
