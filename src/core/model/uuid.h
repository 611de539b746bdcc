#pragma once
// A 128-bit identifier of records and runs. Parsed case-insensitively from the 8-4-4-4-12 form,
// written upper-case; random ones come from OpenSSL's generator. A plain value, safe to copy across threads.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<UUID> parse(std::string_view text);
    static UUID random();

    // Canonical upper-case text, the form used for keychain accounts and stored files.
    std::string uuidString() const;
    // Lower-case text, as in launchd labels.
    std::string lowercased() const;

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

void to_json(nlohmann::json& j, const UUID& id);
void from_json(const nlohmann::json& j, UUID& id);

}  // namespace quarn

template <>
struct std::hash<quarn::UUID> {
    std::size_t operator()(const quarn::UUID& id) const noexcept;
};
