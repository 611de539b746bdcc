/*
 * Parses JSON text into a tree of nodes for display, and rewrites or validates such text. All the
 * public functions that take text go through read(), which yields either the value or a reason for
 * refusal, so they accept and reject the same input. The depth limit enforced there also bounds
 * the recursion that builds the tree.
 */
#include "core/data/json_node.h"

#include <variant>

#include "platform/utf8.h"

namespace quarn {

namespace {

// Thrown from the parser callback to stop parsing at once; it is not a JSON exception, so read()
// can give it a message of its own.
struct TooDeep {};

// The value, or the reader's reason for refusing the text.
std::variant<nlohmann::json, std::string> read(std::string_view text) {
    if (!platform::isValidUTF8(text)) return std::string("Not UTF-8");
    try {
        using Event = nlohmann::json::parse_event_t;
        // Called while parsing, so text nested too deeply is refused before its whole value is
        // built. Returning true keeps the element.
        auto limit = [](int depth, Event event, nlohmann::json&) {
            // A container's start event comes with the depth around it, 0 at the top level.
            if ((event == Event::object_start || event == Event::array_start) && depth >= JSONNode::maxDepth)
                throw TooDeep{};
            return true;
        };
        return nlohmann::json::parse(text.begin(), text.end(), limit);
    } catch (const TooDeep&) {
        return "Nested more than " + std::to_string(JSONNode::maxDepth) + " levels deep";
    } catch (const nlohmann::json::exception& e) {
        return std::string(e.what());
    }
}

std::string numberText(const nlohmann::json& v) { return v.dump(); }

// An indent of -1 makes dump() write everything on one line; zero or more puts each element on its
// own line. Refused text gives no result.
std::optional<std::string> write(std::string_view text, int indent) {
    auto v = read(text);
    if (auto* value = std::get_if<nlohmann::json>(&v))
        return platform::repairUTF8(
            value->dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
    return std::nullopt;
}

}  // namespace

// Builds the node and, recursively, its children. The id is the path from the root: in {"a":[5]}
// the ids are $, $.a and $.a[0]. Containers display their number of children, here {1} and [1].
JSONNode JSONNode::node(const nlohmann::json& value, const std::string& key, const std::string& path) {
    JSONNode n;
    n.id = path;
    n.key = key;
    if (value.is_object()) {
        // nlohmann keeps members sorted by their UTF-8 bytes, which is code-point order.
        std::vector<JSONNode> children;
        children.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            children.push_back(node(it.value(), it.key(), path + "." + it.key()));
        n.kind = Kind::object;
        n.display = "{" + std::to_string(children.size()) + "}";
        n.children = std::move(children);
    } else if (value.is_array()) {
        std::vector<JSONNode> children;
        children.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::string index = "[" + std::to_string(i) + "]";
            children.push_back(node(value[i], index, path + index));
        }
        n.kind = Kind::array;
        n.display = "[" + std::to_string(children.size()) + "]";
        n.children = std::move(children);
    } else if (value.is_string()) {
        n.kind = Kind::string;
        n.display = value.get<std::string>();
    } else if (value.is_boolean()) {
        n.kind = Kind::boolean;
        n.display = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
        n.kind = Kind::number;
        n.display = numberText(value);
    } else {
        n.kind = Kind::null;
        n.display = "null";
    }
    return n;
}

std::optional<JSONNode> JSONNode::parse(std::string_view text) {
    auto v = read(text);
    // The root has no key of its own, and its path $ is the prefix of every other id.
    if (auto* value = std::get_if<nlohmann::json>(&v)) return node(*value, "", "$");
    return std::nullopt;
}

// Returns nothing when the text is valid; a value is the reason it was refused.
std::optional<std::string> JSONNode::validationError(std::string_view text) {
    auto v = read(text);
    if (auto* reason = std::get_if<std::string>(&v)) return *reason;
    return std::nullopt;
}

std::optional<std::string> JSONNode::pretty(std::string_view text) { return write(text, 2); }
std::optional<std::string> JSONNode::minified(std::string_view text) { return write(text, -1); }

}  // namespace quarn
