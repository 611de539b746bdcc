/*
 * Maps completion kinds to case names and icon names, and case names back to kinds, through one
 * constant table.
 */
#include "core/workspace/completion_types.h"

#include <array>
#include <utility>

namespace quarn {
namespace {

struct KindName {
    Completion::Kind kind;
    std::string_view raw;
    std::string_view symbol;
};

// Rows must stand in the order of Completion::Kind, because rawValue and symbol use the enum value
// as the index. A new kind needs its row at the matching place.
constexpr std::array<KindName, 8> kKinds{{
    {Completion::Kind::keyword, "keyword", "textformat"},
    {Completion::Kind::function, "function", "function"},
    {Completion::Kind::schema, "schema", "cylinder"},
    {Completion::Kind::table, "table", "tablecells"},
    {Completion::Kind::view, "view", "eye"},
    {Completion::Kind::column, "column", "list.bullet.indent"},
    {Completion::Kind::join, "join", "arrow.triangle.merge"},
    {Completion::Kind::snippet, "snippet", "text.insert"},
}};

}  // namespace

std::string_view rawValue(Completion::Kind kind) { return kKinds[static_cast<std::size_t>(kind)].raw; }

// Searches by name, so row order does not matter here; an unknown name gives nullopt.
std::optional<Completion::Kind> completionKind(std::string_view raw) {
    for (const auto& k : kKinds)
        if (k.raw == raw) return k.kind;
    return std::nullopt;
}

std::string_view symbol(Completion::Kind kind) { return kKinds[static_cast<std::size_t>(kind)].symbol; }

}  // namespace quarn
