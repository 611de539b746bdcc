/*
 * Pending edits are kept as an overlay on the loaded rows: maps and sets keyed by row and column
 * position, never by value. RowKey::detect chooses which column positions identify a row, and
 * those positions serve as a TableEdits' keyColumns. The setters then only record changes, and
 * statements() joins them with the original rows to build the SQL. Since positions are the only
 * link, statements() must be given the same rows, in the same order, as when the edits were made.
 */
#include "core/data/table_edits.h"

#include "core/sql/sql.h"
#include "platform/unicode_text.h"

namespace quarn {

namespace {

// Names are compared case-sensitively, and with duplicate names the first position wins.
std::optional<std::int64_t> positionOf(const std::vector<std::string>& columns, const std::string& name) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<std::int64_t>(i);
    return std::nullopt;
}

// Expects a lowercased type. The listed words match anywhere, so "longblob" and "varbinary(16)"
// are both excluded, since their values don't compare reliably with a text literal. An empty,
// unknown type counts as exact.
bool comparesExactly(const std::string& type) {
    for (const char* inexact : {"blob", "binary", "geometry", "json"})
        if (type.find(inexact) != std::string::npos) return false;
    return type != "float" && type != "double";
}

}  // namespace

std::vector<std::int64_t> RowKey::columns() const {
    return std::visit(
        [](const auto& v) -> std::vector<std::int64_t> {
            // None has no columns member, so this branch must be settled at compile time for the
            // visitor to build.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, None>)
                return {};
            else
                return v.columns;
        },
        value);
}

std::optional<std::string> RowKey::note() const {
    if (std::holds_alternative<Unique>(value)) return "Rows matched by a unique column";
    if (std::holds_alternative<AllColumns>(value))
        return "No primary key \u2014 rows matched on all values (first match only)";
    if (const auto* none = std::get_if<None>(&value)) return none->message;
    return std::nullopt;
}

// Tries the strongest identification first: the whole primary key, then one unique column, then
// all comparable columns.
RowKey RowKey::detect(const std::vector<std::string>& columns, const std::vector<std::string>& primary,
                      const std::vector<std::string>& uniqueNotNull,
                      const std::map<std::string, std::string>& types) {
    std::vector<std::int64_t> found;
    for (const auto& name : primary)
        if (auto p = positionOf(columns, name)) found.push_back(*p);
    // A partly loaded key is refused: with primary (a, b) and only a in the grid, a alone could
    // match several rows. The size test on `found` also keeps a table without a primary key from
    // passing as 0 == 0.
    if (!found.empty() && found.size() == primary.size()) return {Primary{found}};
    // One unique NOT NULL column is enough, so the first one present in the grid is taken.
    for (const auto& name : uniqueNotNull)
        if (auto p = positionOf(columns, name)) return {Unique{{*p}}};
    std::vector<std::int64_t> exact;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto t = types.find(columns[i]);
        // A column missing from `types` is looked up as an empty type and therefore takes part in
        // the match.
        if (comparesExactly(t == types.end() ? std::string() : platform::lowercased(t->second)))
            exact.push_back(static_cast<std::int64_t>(i));
    }
    if (!exact.empty()) return {AllColumns{exact}};
    return {None{"Read-only: no way to identify rows"}};
}

TableEdits::TableEdits(std::string schema, std::string table, std::vector<std::string> columns,
                       std::vector<std::int64_t> keyColumns)
    : schema(std::move(schema)),
      table(std::move(table)),
      columns(std::move(columns)),
      keyColumns(std::move(keyColumns)) {}

// Edited cells are reduced to their rows first, so edits at (2, 0) and (2, 3) plus one new row
// count as 2 changes, not 3.
std::int64_t TableEdits::changeCount() const {
    std::set<std::int64_t> edited;
    for (const auto& [cell, value] : changedCells) edited.insert(cell.row);
    return static_cast<std::int64_t>(edited.size() + deletedRows.size() + insertedRows.size());
}

void TableEdits::set(std::int64_t row, std::int64_t column, const GridCell& value, const GridCell& original) {
    // Typing the original value back removes the pending edit, so the row yields no needless
    // UPDATE. NULL and an empty string are different values here.
    if (value == original)
        changedCells.erase({row, column});
    else
        changedCells[{row, column}] = value;
}

std::optional<GridCell> TableEdits::pendingValue(std::int64_t row, std::int64_t column) const {
    auto it = changedCells.find({row, column});
    if (it == changedCells.end()) return std::nullopt;
    return it->second;
}

void TableEdits::toggleDelete(std::int64_t row) {
    // erase returns how many entries it removed; 0 means the row was not marked, so it gets marked
    // now.
    if (!deletedRows.erase(row)) deletedRows.insert(row);
}

// The new row starts with one NULL cell per column. Cells left that way are omitted from the
// INSERT.
void TableEdits::addRow() { insertedRows.emplace_back(columns.size()); }

void TableEdits::setInserted(std::int64_t index, std::int64_t column, const GridCell& value) {
    // Positions outside the inserted rows or their columns are ignored without an error. The sign
    // is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= insertedRows.size()) return;
    auto& row = insertedRows[static_cast<std::size_t>(index)];
    if (column < 0 || static_cast<std::size_t>(column) >= row.size()) return;
    row[static_cast<std::size_t>(column)] = value;
}

void TableEdits::removeInserted(std::int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= insertedRows.size()) return;
    // Later inserted rows move down by one, so indexes a caller holds for them are stale
    // afterwards.
    insertedRows.erase(insertedRows.begin() + index);
}

void TableEdits::discard() {
    changedCells.clear();
    deletedRows.clear();
    insertedRows.clear();
}

// Builds the list without changing any pending state, so it can be called repeatedly for a
// preview. An exception leaves no partial result.
std::vector<std::string> TableEdits::statements(const std::vector<GridRow>& original) const {
    const std::string target = SQL::qualified(schema, table);
    const auto rowCount = static_cast<std::int64_t>(original.size());
    auto columnName = [&](std::int64_t c) -> const std::string& {
        if (c < 0 || static_cast<std::size_t>(c) >= columns.size())
            throw DataError("Column " + std::to_string(c) + " is not one of the " +
                            std::to_string(columns.size()) + " columns of " + target + ".");
        return columns[static_cast<std::size_t>(c)];
    };
    auto cellOf = [&](const GridRow& row, std::int64_t c, std::int64_t r) -> const GridCell& {
        if (static_cast<std::size_t>(c) >= row.size())
            throw DataError("Row " + std::to_string(r + 1) + " has no cell for column " +
                            SQL::ident(columnName(c)) + ".");
        return row[static_cast<std::size_t>(c)];
    };
    // The WHERE clause uses the values as loaded, so a row whose key column was itself edited is
    // still found under its old key. `r` must already be within `original`; both callers below
    // check that.
    auto whereClause = [&](std::int64_t r) {
        if (keyColumns.empty())
            throw DataError("No column identifies the rows of " + target +
                            ", so edited or deleted rows can't be written as statements.");
        const GridRow& row = original[static_cast<std::size_t>(r)];
        std::string out;
        for (std::size_t i = 0; i < keyColumns.size(); ++i) {
            if (i) out += " AND ";
            std::int64_t k = keyColumns[i];
            out += SQL::ident(columnName(k));
            const GridCell& cell = cellOf(row, k, r);
            // In SQL "= NULL" is never true, so a NULL key cell needs IS NULL to match.
            out += cell ? " = " + SQL::literal(*cell) : std::string(" IS NULL");
        }
        return out;
    };

    std::vector<std::string> out;
    std::string assignments;
    // -1 means that no UPDATE is open, which makes the first flush a no-op.
    std::int64_t current = -1;
    auto flushUpdate = [&] {
        // LIMIT 1 keeps the change to a single row when the key columns match several identical
        // ones.
        if (current >= 0)
            out.push_back("UPDATE " + target + " SET " + assignments + " WHERE " + whereClause(current) +
                          " LIMIT 1");
        assignments.clear();
    };
    for (const auto& [cell, value] : changedCells) {  // ordered by row, then column
        // Edits to a row that is also marked for deletion are dropped, as are edits to rows beyond
        // the loaded ones.
        if (cell.row < 0 || cell.row >= rowCount || deletedRows.count(cell.row)) continue;
        // Map order keeps a row's cells together, so a change of row closes one UPDATE and opens
        // the next. Edits at (4, 1), (4, 2) and (7, 0) give one UPDATE with two assignments for
        // row 4 and one for row 7.
        if (cell.row != current) {
            flushUpdate();
            current = cell.row;
        } else {
            assignments += ", ";
        }
        assignments += SQL::ident(columnName(cell.column)) + " = " +
                       (value ? SQL::literal(*value) : std::string("NULL"));
    }
    // The loop flushes only when the row changes, so the last row's UPDATE is written here.
    flushUpdate();
    for (auto r : deletedRows)
        if (r >= 0 && r < rowCount)
            out.push_back("DELETE FROM " + target + " WHERE " + whereClause(r) + " LIMIT 1");
    for (const auto& row : insertedRows) {
        std::string names, values;
        for (std::size_t j = 0; j < row.size() && j < columns.size(); ++j) {
            // A NULL cell is left out instead of written as NULL, which lets the server fill in
            // the column's default or auto-increment value.
            if (!row[j]) continue;
            if (!names.empty()) {
                names += ", ";
                values += ", ";
            }
            names += SQL::ident(columns[j]);
            values += SQL::literal(*row[j]);
        }
        // MySQL accepts "() VALUES ()" as a row made of defaults, so an untouched new row is still
        // inserted.
        out.push_back("INSERT INTO " + target +
                      (names.empty() ? " () VALUES ()" : " (" + names + ") VALUES (" + values + ")"));
    }
    return out;
}

}  // namespace quarn
