#pragma once
// Suggestions derived from the schema and the statement: tables that join to the referenced ones
// (through foreign keys and naming conventions) with a fresh alias and ON condition, whole JOIN
// clauses, clause-aware items (all columns, aggregates, GROUP BY lists, select aliases), the values
// of ENUM and SET columns after a comparison, and the column list of an INSERT.
// Pure functions over a catalog snapshot; safe from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/schema/schema_catalog.h"
#include "core/sql/sql_lexer.h"
#include "core/workspace/completion_types.h"
#include "core/workspace/statement_analysis.h"

namespace quarn::completion {

struct JoinCandidate {
    TableInfo table;
    std::string alias;
    std::string on;
    std::string reason;
    std::int64_t score = 0;
    bool operator==(const JoinCandidate&) const = default;
};

// Lower-cased aliases taken so far, with the next number to try per base, so numbering many tables
// of one base stays linear.
struct UsedAliases {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, std::int64_t> next;
};

// A statement's references that resolved, with their tables (owned by the catalog or the caller).
using ReferencedTables = std::vector<std::pair<TableRef, const TableInfo*>>;
using TableLookup = std::function<const TableInfo*(const TableRef&)>;

// Look-ups for the join rules over the current schema's tables, made once per catalog so a request
// costs what it finds, not the catalog's size. Tables are places in `catalog.tablesIn()`, so a copy
// of the catalog reads the same index; views are left out (they are never candidates).
struct JoinIndex {
    struct Place {
        std::uint32_t table = 0, item = 0;  // a table of the list, one of its columns or keys
    };
    std::vector<std::uint32_t> baseOfTable;  // per table of the list, into `bases`
    std::vector<std::string> bases;          // distinct alias bases
    std::unordered_map<std::string, std::uint32_t> baseIDs;
    std::vector<bool> baseMeetsAnother;  // some other base is it followed by digits, or the reverse
    std::unordered_map<std::string, std::vector<Place>> columns;  // lower-cased name → columns, in list order
    std::unordered_map<std::string, std::vector<Place>> keysTo;  // case-folded referenced table → keys
    std::unordered_map<std::string, std::vector<std::uint32_t>> idTables;  // singular → tables with an id
    std::vector<std::uint32_t> nameRank;      // per table of the list, its name's place in code-point order
    std::vector<std::uint32_t> groupOfTable;  // per table of the list, its lower-cased name's group
    std::unordered_map<std::string, std::uint32_t> groups;  // lower-cased name → group
    SchemaCatalog::TableIndex names;                        // table() of every loaded schema

    static JoinIndex of(const SchemaCatalog& catalog);
};

// Per item of n, its place in the order `compare` (<0, 0, >0) gives; equal items share a place.
std::vector<std::uint32_t> denseRanks(std::size_t n,
                                      const std::function<int(std::uint32_t, std::uint32_t)>& compare);

// The initials of the name's pieces ("order_items" → "oi"), never a reserved word or a number.
std::string makeAlias(std::string_view tableName, UsedAliases& used);
// "categories" → "category", "boxes" → "box", "users" → "user"; lower-cased.
std::string singular(std::string_view name);

// Tables of the current schema that join to the references, best first; the first `limit` of them.
// `index` is JoinIndex::of(catalog); without it one is made for the call.
std::vector<JoinCandidate> joinCandidates(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                          std::size_t limit = SIZE_MAX, const JoinIndex* index = nullptr);
// Join items right after a JOIN keyword (`previous` is the statement's tokens before the cursor).
std::vector<Completion> joins(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                              std::int64_t priority, const std::vector<SQLToken>& previous,
                              const JoinIndex* index = nullptr);
// JOIN clauses, then LEFT JOIN clauses of the stronger candidates.
std::vector<Completion> joinClauses(const SchemaCatalog& catalog, const std::vector<TableRef>& refs,
                                    std::int64_t priority, const JoinIndex* index = nullptr);
// "(a, b) VALUES (" for the last reference of an INSERT.
std::vector<Completion> insertTemplate(const std::vector<SQLToken>& head, const std::vector<TableRef>& refs,
                                       const TableLookup& lookup);
// Items of the clause the cursor stands in, then the enumeration values.
std::vector<Completion> smartItems(std::string_view clause, const std::vector<SQLToken>& head,
                                   std::string_view whole, const ReferencedTables& referenced, bool qualify);
// The members of an ENUM or SET column compared with "=", "<>", "!=", "<=>" or listed after IN (.
std::vector<Completion> enumValues(const std::vector<SQLToken>& head, const ReferencedTables& referenced);

}  // namespace quarn::completion
