#pragma once
// Light token-level analyses of the statement at the cursor, for completion: the tables it names
// (after FROM, JOIN, UPDATE, INTO, TABLE and DESCRIBE), its select list, and the common table
// expressions that open it. They follow unfinished text and give fewer results instead of failing.
// Pure functions of their argument; safe from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::completion {

struct TableRef {
    std::optional<std::string> schema;  // only when written with a schema and a dot
    std::string name;                   // identifier form, case kept
    std::optional<std::string> alias;
    // The alias, or the name when there is none.
    const std::string& aliasOrName() const { return alias ? *alias : name; }
    bool operator==(const TableRef&) const = default;
};

struct SelectItem {
    std::string expression;  // rebuilt from the item's tokens, quotes kept
    std::optional<std::string> alias;
    bool aggregate = false;
    bool operator==(const SelectItem&) const = default;
};

// One common table expression: its name as written and its column names.
struct CommonTableExpression {
    std::string name;
    std::vector<std::string> columns;
    bool operator==(const CommonTableExpression&) const = default;
};

std::vector<TableRef> tableRefs(std::string_view text);
// The items of the text's first SELECT.
std::vector<SelectItem> selectItems(std::string_view text);
// The expressions of a leading WITH [RECURSIVE], keyed by lower-cased name; a later one of the
// same name replaces the earlier.
std::map<std::string, CommonTableExpression> commonTableExpressions(std::string_view text);

}  // namespace quarn::completion
