#pragma once
// The data grid's pending changes to one table: edited cells, rows marked for deletion and new
// rows, turned into UPDATE, DELETE and INSERT statements (in that order, without running them);
// and RowKey, how the grid's rows are found again in the table. Plain values without I/O.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/data/grid_io.h"

namespace quarn {

// How the rows of a grid are identified.
struct RowKey {
    struct Primary {
        std::vector<std::int64_t> columns;  // primary-key order
        bool operator==(const Primary&) const = default;
    };
    struct Unique {
        std::vector<std::int64_t> columns;  // one unique NOT NULL column
        bool operator==(const Unique&) const = default;
    };
    struct AllColumns {
        std::vector<std::int64_t> columns;  // every exactly comparable column
        bool operator==(const AllColumns&) const = default;
    };
    struct None {
        std::string message;
        bool operator==(const None&) const = default;
    };
    std::variant<Primary, Unique, AllColumns, None> value;

    bool operator==(const RowKey&) const = default;

    std::vector<std::int64_t> columns() const;  // empty for None
    std::optional<std::string> note() const;

    static RowKey detect(const std::vector<std::string>& columns, const std::vector<std::string>& primary,
                         const std::vector<std::string>& uniqueNotNull,
                         const std::map<std::string, std::string>& types);
};

struct TableEdits {
    struct CellKey {
        std::int64_t row = 0;
        std::int64_t column = 0;
        auto operator<=>(const CellKey&) const = default;
    };

    std::string schema;
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::int64_t> keyColumns;
    std::map<CellKey, GridCell> changedCells;
    std::set<std::int64_t> deletedRows;
    std::vector<GridRow> insertedRows;

    TableEdits(std::string schema, std::string table, std::vector<std::string> columns,
               std::vector<std::int64_t> keyColumns);
    bool operator==(const TableEdits&) const = default;

    bool isEditable() const { return !keyColumns.empty(); }
    bool hasChanges() const { return !changedCells.empty() || !deletedRows.empty() || !insertedRows.empty(); }
    std::int64_t changeCount() const;

    void set(std::int64_t row, std::int64_t column, const GridCell& value, const GridCell& original);
    // None: no pending edit; otherwise the pending value, itself possibly NULL.
    std::optional<GridCell> pendingValue(std::int64_t row, std::int64_t column) const;
    void toggleDelete(std::int64_t row);
    void addRow();
    void setInserted(std::int64_t index, std::int64_t column, const GridCell& value);
    void removeInserted(std::int64_t index);
    void discard();

    // The statements that apply every pending change. Throws DataError when an UPDATE or DELETE
    // is pending but no key column can identify its row, or a position lies outside the grid.
    std::vector<std::string> statements(const std::vector<GridRow>& original) const;
};

}  // namespace quarn
