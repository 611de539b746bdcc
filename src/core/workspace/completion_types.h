#pragma once
// The records in which completion answers: one offered item and its kind, the context the cursor
// stands in, and the result of one request with the UTF-16 range an accepted item replaces.
// Plain values, safe to copy and share across threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/sql/sql.h"

namespace quarn {

struct Completion {
    enum class Kind { keyword, function, schema, table, view, column, join, snippet };

    std::string label;   // shown in the list and matched against the typed word
    std::string insert;  // replaces CompletionResult::replace when accepted
    Kind kind = Kind::keyword;
    std::string detail;
    std::int64_t score = 0;

    bool operator==(const Completion&) const = default;
};

// The case name of a kind, and the kind of a case name (compared case-sensitively).
std::string_view rawValue(Completion::Kind kind);
std::optional<Completion::Kind> completionKind(std::string_view rawValue);
// The editor's icon name for a kind.
std::string_view symbol(Completion::Kind kind);

// What the cursor calls for. `qualified` carries the name before the dot, back-quotes removed.
struct CompletionContext {
    enum class Case { qualified, statementStart, table, schema, column, afterTable, general };

    Case kind = Case::general;
    std::string qualifier;  // only for `qualified`

    static CompletionContext qualified(std::string name) { return {Case::qualified, std::move(name)}; }
    static CompletionContext of(Case kind) { return {kind, {}}; }
    bool operator==(const CompletionContext&) const = default;
};

struct CompletionResult {
    SQL::Range replace;  // UTF-16 units of the editor text
    std::vector<Completion> items;
    CompletionContext context;
    bool operator==(const CompletionResult&) const = default;
};

}  // namespace quarn
