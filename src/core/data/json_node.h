#pragma once
// A JSON cell as a tree for viewing: each node with its path from "$", its key, kind and a short
// display text; and validation, pretty-printing and minifying of JSON text (keys sorted, "/" left
// unescaped). Any top-level value is accepted. Nesting deeper than `maxDepth` counts as invalid,
// so a hostile cell cannot exhaust the stack. Pure functions, safe from any thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct JSONNode {
    enum class Kind { object, array, string, number, boolean, null };

    std::string id;  // the path: "$", parent + "." + key, parent + "[" + index + "]"
    std::string key;
    Kind kind = Kind::null;
    std::string display;
    std::optional<std::vector<JSONNode>> children;  // objects and arrays only

    bool operator==(const JSONNode&) const = default;

    static constexpr int maxDepth = 512;

    static std::optional<JSONNode> parse(std::string_view text);
    static JSONNode node(const nlohmann::json& value, const std::string& key, const std::string& path);
    static std::optional<std::string> validationError(std::string_view text);
    static std::optional<std::string> pretty(std::string_view text);
    static std::optional<std::string> minified(std::string_view text);
};

}  // namespace quarn
