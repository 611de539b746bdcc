#pragma once
// A value snapshot of one server's schemas, and of the tables and views of the schemas loaded so
// far with their columns and foreign keys, read from information_schema with one statement for the
// schema list and three per schema. Completion, plan advice, the assistant and the diagram read it;
// nobody changes it. Schema lookups ignore letter case (the map is keyed by the lower-cased name),
// table and column lookups compare names with Unicode case folding. Plain values, no shared state.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mysql/mysql_client.h"

namespace quarn {

// One column of a table or view.
struct ColumnInfo {
    std::string name;
    std::string type;  // COLUMN_TYPE as the server writes it; empty when it gave none
    bool nullable = false;
    std::string key;  // COLUMN_KEY: "PRI", another marker or empty
    std::optional<std::string> defaultValue;
    std::string extra;
    std::string comment;

    bool isPrimaryKey() const { return key == "PRI"; }
    bool operator==(const ColumnInfo&) const = default;
};

// One foreign-key constraint of a table.
struct ForeignKey {
    std::string name;
    std::vector<std::string> columns;  // referencing columns, in the constraint's order
    std::string refSchema;
    std::string refTable;
    std::vector<std::string> refColumns;  // position by position matching `columns`

    // A cell of a row as a lookup answers it: nullopt = no such column; a value holding nullopt = NULL.
    using Cell = std::optional<std::optional<std::string>>;
    using Lookup = std::function<Cell(const std::string& column)>;
    struct Match {
        std::string column;
        std::string value;
        bool operator==(const Match&) const = default;
    };
    // Each referenced column with the value of its local column; none when a value is missing or NULL.
    std::optional<std::vector<Match>> parentMatch(const Lookup& lookup) const;
    // Each local column with the value of its referenced column, the other way round.
    std::optional<std::vector<Match>> childMatch(const Lookup& lookup) const;

    bool operator==(const ForeignKey&) const = default;
};

// One table or view.
struct TableInfo {
    std::string schema;  // as passed to the load, not in the server's letter case
    std::string name;
    bool isView = false;
    std::optional<std::int64_t> estimatedRows;
    std::optional<std::int64_t> dataBytes;
    std::vector<ColumnInfo> columns;      // ordinal order
    std::vector<ForeignKey> foreignKeys;  // sorted by name

    // schema + "." + name, unquoted.
    std::string id() const { return schema + "." + name; }
    // The names of the "PRI" columns, in column order.
    std::vector<std::string> primaryKey() const;
    bool operator==(const TableInfo&) const = default;
};

struct SchemaCatalog {
    std::vector<std::string> schemas;  // every schema on the server, in the schema list's order
    std::string currentSchema;         // used by lookups given no schema; may be empty
    std::map<std::string, std::vector<TableInfo>> tables;  // loaded schemas, keyed lower-cased

    // A referencing foreign key with the table that holds it.
    struct Reference {
        TableInfo table;
        ForeignKey key;
    };

    // The schema list, then the tables of `schema` when it is not empty. Throws the session's error.
    static SchemaCatalog load(MySQLClient& client, const std::string& schema);
    // Loads (or reloads) one schema's tables, columns and foreign keys; on an error nothing changes.
    void loadTables(MySQLClient& client, const std::string& schema);

    // The tables of the schema (currentSchema when none), or an empty list.
    const std::vector<TableInfo>& tablesIn(const std::optional<std::string>& schema = std::nullopt) const;
    // The first table of that schema whose name equals `name` ignoring case, or nullptr.
    const TableInfo* table(std::string_view name,
                           const std::optional<std::string>& schema = std::nullopt) const;
    // The first foreign key (name order) of that table holding the column, ignoring case, or nullptr.
    const ForeignKey* foreignKey(const std::string& schema, std::string_view table,
                                 std::string_view column) const;
    // Every loaded table's key to schema.table (both ignoring case), by table name then key name.
    std::vector<Reference> referencing(std::string_view schema, std::string_view table) const;

    // Table look-ups by name for a catalog that no longer changes: the answers of `table()` in one
    // hash look-up. Built once per catalog (linear in its tables); it holds places in the lists, so
    // it serves every copy of the catalog it was built from, and must be built again after a change.
    struct TableIndex {
        // Per loaded schema (keyed as `tables`), each case-folded name → its first place in the list.
        std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> places;

        static TableIndex of(const SchemaCatalog& catalog);
        // What catalog.table(name, schema) gives.
        const TableInfo* table(const SchemaCatalog& catalog, std::string_view name,
                               const std::optional<std::string>& schema = std::nullopt) const;
    };

    // "information_schema", "mysql", "performance_schema", "sys"; membership is exact.
    static const std::set<std::string>& systemSchemas();

    // The fixed statements and their row limits.
    static constexpr std::int64_t schemaListLimit = 50000;
    static constexpr std::int64_t tablesLimit = 50000;
    static constexpr std::int64_t columnsLimit = 500000;
    static constexpr std::int64_t foreignKeysLimit = 50000;
    static std::string schemaListSQL();
    static std::string tablesSQL(const std::string& schema);
    static std::string columnsSQL(const std::string& schema);
    static std::string foreignKeysSQL(const std::string& schema);

    // The table records of one schema from the rows of the three statements.
    static std::vector<TableInfo> buildTables(const std::string& schema,
                                              const std::vector<QueryResult::Cells>& tableRows,
                                              const std::vector<QueryResult::Cells>& columnRows,
                                              const std::vector<QueryResult::Cells>& foreignKeyRows);
    // A signed 64-bit decimal: an optional sign and digits only; anything else gives none.
    static std::optional<std::int64_t> parseInt64(const std::optional<std::string>& text);
};

}  // namespace quarn

template <>
struct std::hash<quarn::ColumnInfo> {
    std::size_t operator()(const quarn::ColumnInfo& c) const noexcept;
};
template <>
struct std::hash<quarn::ForeignKey> {
    std::size_t operator()(const quarn::ForeignKey& k) const noexcept;
};
template <>
struct std::hash<quarn::TableInfo> {
    std::size_t operator()(const quarn::TableInfo& t) const noexcept;
};
