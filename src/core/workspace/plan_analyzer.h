#pragma once
// Reading the server's EXPLAIN FORMAT=JSON text into a tree of plan steps with titles, details,
// warnings and the total cost, and proposing CREATE INDEX statements for tables read in full under
// a filtering condition. Both MySQL's plan form and MariaDB's (filesort, temporary_table,
// read_sorted_file, block-nl-join, window and subquery wrappers, "rows" for rows examined, no costs,
// unqualified conditions) are read. Everything but refine() is pure and safe from any thread;
// refine() runs its statements one after another on the caller's session.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mysql/mysql_client.h"
#include "core/schema/schema_catalog.h"

namespace quarn {

struct PlanNode {
    enum class Kind { query, table, operation };

    int id = 0;  // post-order, from 1; the root's id is the node count
    Kind kind = Kind::operation;
    std::string title;
    std::string detail;
    std::optional<std::string> alias;
    std::optional<std::string> accessType;
    std::optional<std::string> key;
    std::optional<double> rowsExamined;
    std::optional<double> rowsProduced;
    std::optional<double> filtered;
    std::optional<double> cost;
    std::optional<std::string> condition;
    std::vector<std::string> warnings;
    std::vector<PlanNode> children;

    // The node and its descendants, depth first, parents before children. Pointers into this tree.
    std::vector<const PlanNode*> flattened() const;
    bool operator==(const PlanNode&) const = default;
};

std::string_view rawValue(PlanNode::Kind kind);
std::optional<PlanNode::Kind> planNodeKind(std::string_view raw);

struct IndexAdvice {
    std::string table;                 // as written in the statement
    std::string schema;                // as written, or the default schema; may be empty
    std::vector<std::string> columns;  // 1 to 3, equality columns first
    std::string reason;
    std::string sql;  // CREATE INDEX …
    std::optional<double> matchShare;

    const std::string& id() const { return sql; }
    bool operator==(const IndexAdvice&) const = default;
};

struct QueryPlan {
    PlanNode root;
    std::optional<double> totalCost;
    std::vector<IndexAdvice> advice;
    std::string rawJSON;

    // Every node's warnings, nodes in flattened order.
    std::vector<std::string> warnings() const;
    bool operator==(const QueryPlan&) const = default;
};

namespace PlanAnalyzer {

inline constexpr double scanThreshold = 1000;
inline constexpr double maxMatchShare = 0.2;

// Throws nlohmann's parse error for text that is not a JSON object or list, and QuarnError
// preflight for JSON without a query block.
QueryPlan analyze(std::string_view json, std::string_view sql, std::string_view defaultSchema,
                  const SchemaCatalog* catalog);

// A plan number: a finite, non-negative JSON number or a text holding only a plain decimal
// (digits, point, exponent); anything else (booleans, inf, nan, hex, signs, overflow) gives none.
std::optional<double> number(std::string_view text);

struct AliasTarget {
    std::string schema;
    std::string table;
    bool operator==(const AliasTarget&) const = default;
};
// Lower-cased alias or table name → (schema, table) of the statement's FROM, JOIN, UPDATE and INTO lists.
std::map<std::string, AliasTarget> aliasMap(std::string_view sql, std::string_view defaultSchema);

struct FilteredColumns {
    std::vector<std::string> equal;
    std::vector<std::string> range;
    bool operator==(const FilteredColumns&) const = default;
};
// The alias's columns a condition compares, in MySQL's form (`db`.`alias`.`col` > …) or MariaDB's
// (alias.col > …, alias.`col` = …). Quoted strings of the condition are skipped.
FilteredColumns filteredColumns(std::string_view condition, std::string_view alias);

std::vector<IndexAdvice> advise(const PlanNode& root, std::string_view sql, std::string_view defaultSchema,
                                const SchemaCatalog* catalog);

// Samples each advised table's leading column; drops advice whose one value matches more than
// maxMatchShare of the sample. A failing statement leaves that advice unchanged. Never throws.
std::vector<IndexAdvice> refine(const std::vector<IndexAdvice>& advice, MySQLClient& client,
                                std::int64_t sample);
std::string sampleSQL(const IndexAdvice& advice, std::int64_t sample);

}  // namespace PlanAnalyzer

}  // namespace quarn
