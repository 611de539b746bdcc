// Grid edits: pending values, deletions and new rows as statements in their order, and the choice
// of row identity with its note.
#include "core/data/table_edits.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

const std::vector<std::string> kColumns = {"id", "name", "note"};
// Each row's id equals its index, so a condition such as `id` = '3' in an expected statement
// points straight at row 3. Row 0 has a NULL note and row 4 an empty one.
const std::vector<GridRow> kRows = {
    {"0", "a", std::nullopt}, {"1", "b", "x"}, {"2", "c", "y"},
    {"3", "d", "z"},          {"4", "e", ""},  {"5", "f", "w"},
};

TEST(TableEdits, PendingValues) {
    // The last argument holds positions in kColumns, not names; here id alone identifies a row.
    TableEdits e("s", "t", kColumns, {0});
    EXPECT_TRUE(e.isEditable());
    // The arguments are row, column, new value and original value. The original is what lets a
    // later set recognise that the cell is back where it started and drop the edit.
    e.set(1, 1, "new", "b");
    EXPECT_TRUE(e.hasChanges());
    EXPECT_EQ(e.pendingValue(1, 1), std::optional<GridCell>("new"));
    e.set(1, 1, "b", "b");  // back to the original
    EXPECT_TRUE(e.changedCells.empty());
    EXPECT_FALSE(e.hasChanges());
    EXPECT_EQ(e.pendingValue(1, 1), std::nullopt);

    e.set(0, 2, std::nullopt, std::nullopt);  // NULL to NULL records nothing
    EXPECT_FALSE(e.hasChanges());
    e.set(0, 2, "", std::nullopt);  // NULL to the empty text is an edit
    EXPECT_EQ(e.pendingValue(0, 2), std::optional<GridCell>(""));
    e.set(1, 2, std::nullopt, "x");  // a pending NULL
    // Two optionals are nested: the outer one says whether an edit is pending, the inner one
    // whether its value is NULL. Without in_place, the nullopt would empty the outer one and mean
    // "no edit".
    EXPECT_EQ(e.pendingValue(1, 2), std::optional<GridCell>(std::in_place, std::nullopt));

    e.toggleDelete(1);
    e.addRow();
    EXPECT_EQ(e.changeCount(), 4);  // rows 0 and 1 edited, row 1 deleted, one new row
    e.toggleDelete(1);
    // Lifting the deletion leaves row 1's pending cell in place, so two edited rows and one new
    // row remain.
    EXPECT_EQ(e.changeCount(), 3);
    e.discard();
    EXPECT_FALSE(e.hasChanges());
    EXPECT_EQ(e, TableEdits("s", "t", kColumns, {0}));
}

TEST(TableEdits, InsertedRows) {
    TableEdits e("", "t", kColumns, {0});
    e.addRow();
    e.addRow();
    // A new row starts with one NULL cell for each column.
    EXPECT_EQ(e.insertedRows[0], GridRow(3));
    e.setInserted(1, 1, "x");
    // Each of these three calls misses the grid in its own way: there is no new row 5, column 3 is
    // one past the last, and column -1 is negative. All must be ignored without touching a row.
    e.setInserted(5, 0, "ignored");
    e.setInserted(0, 3, "ignored");
    e.setInserted(0, -1, "ignored");
    EXPECT_EQ(e.insertedRows[0], GridRow(3));
    EXPECT_EQ(e.insertedRows[1], (GridRow{std::nullopt, "x", std::nullopt}));
    e.removeInserted(7);
    // Removing a new row moves the later ones down, so the row holding x, formerly at index 1, is
    // now at index 0.
    e.removeInserted(0);
    ASSERT_EQ(e.insertedRows.size(), 1u);
    EXPECT_EQ(e.insertedRows[0][1], "x");
}

TEST(TableEdits, Statements) {
    struct Case {
        const char* name;
        std::function<void(TableEdits&)> edit;
        // The order of the key positions is the order of the conditions: {2, 0} puts `note` before
        // `id`. A NULL key cell becomes IS NULL, since = never matches NULL in SQL.
        std::vector<std::int64_t> keys;
        std::vector<std::string> expected;
    } cases[] = {
        {"columns of one row in order, rows in order",
         [](TableEdits& e) {
             // The edits arrive out of order and must come out by row, then by column: rows 1, 3,
             // 5, with id before note in row 3. That row's condition still uses the old id 3,
             // because the database does not yet know 30.
             e.set(5, 1, "F", "f");
             e.set(3, 2, "Z", "z");
             e.set(3, 0, "30", "3");
             e.set(1, 1, std::nullopt, "b");
         },
         {0},
         {"UPDATE `s`.`t` SET `name` = NULL WHERE `id` = '1' LIMIT 1",
          "UPDATE `s`.`t` SET `id` = '30', `note` = 'Z' WHERE `id` = '3' LIMIT 1",
          "UPDATE `s`.`t` SET `name` = 'F' WHERE `id` = '5' LIMIT 1"}},
        {"an edited row marked for deletion gives only its DELETE; updates, deletes, inserts",
         [](TableEdits& e) {
             // The new row is added first, yet its INSERT comes last. Deletions are sorted too,
             // row 2 before row 4, and the pending C of row 2 is dropped with the row.
             e.addRow();
             e.toggleDelete(4);
             e.toggleDelete(2);
             e.set(2, 1, "C", "c");
             e.set(0, 1, "A", "a");
         },
         {0},
         {"UPDATE `s`.`t` SET `name` = 'A' WHERE `id` = '0' LIMIT 1",
          "DELETE FROM `s`.`t` WHERE `id` = '2' LIMIT 1", "DELETE FROM `s`.`t` WHERE `id` = '4' LIMIT 1",
          "INSERT INTO `s`.`t` () VALUES ()"}},
        {"NULL key cell and several key columns",
         [](TableEdits& e) { e.set(0, 1, "it's \\ here", "a"); },
         {2, 0},
         {"UPDATE `s`.`t` SET `name` = 'it''s \\\\ here' WHERE `note` IS NULL AND `id` = '0' LIMIT 1"}},
        {"insert leaves NULL cells to their defaults",
         [](TableEdits& e) {
             // Columns follow the table's order, not the order of the calls. The untouched name is
             // left out altogether, so a NULL cell in a new row never becomes an explicit NULL.
             e.addRow();
             e.setInserted(0, 2, "n");
             e.setInserted(0, 0, "9");
         },
         {0},
         {"INSERT INTO `s`.`t` (`id`, `note`) VALUES ('9', 'n')"}},
        {"rows outside the grid are skipped",
         [](TableEdits& e) {
             // kRows ends at index 5, so 6 is the first row past it. Such rows yield neither a
             // statement nor an exception, unlike a key that cannot be used.
             e.set(6, 1, "x", "y");
             e.set(-1, 1, "x", "y");
             e.toggleDelete(9);
         },
         {0},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableEdits e("s", "t", kColumns, c.keys);
        c.edit(e);
        EXPECT_EQ(e.statements(kRows), c.expected);
        EXPECT_EQ(e.statements(kRows), c.expected);  // asking again changes nothing
    }

    // An empty schema drops the qualifier instead of writing an empty name, and backticks inside
    // table and column names are doubled.
    TableEdits quoted("", "t`x", {"a`b"}, {0});
    quoted.toggleDelete(0);
    EXPECT_EQ(quoted.statements({{"v"}}),
              std::vector<std::string>{"DELETE FROM `t``x` WHERE `a``b` = 'v' LIMIT 1"});
}

TEST(TableEdits, RefusesRowsItCannotIdentify) {
    TableEdits e("s", "t", kColumns, {});
    EXPECT_FALSE(e.isEditable());
    // An INSERT needs no condition to find a row, so it works without any key. Once a deletion is
    // pending, the whole call throws, and the new row's statement is not returned either.
    e.addRow();
    EXPECT_EQ(e.statements(kRows), std::vector<std::string>{"INSERT INTO `s`.`t` () VALUES ()"});
    e.toggleDelete(0);
    EXPECT_THROW(e.statements(kRows), DataError);
    // Position 7 lies beyond the three columns. It has to be refused like a missing key, as
    // leaving out the condition would let the UPDATE hit some other row.
    TableEdits outside("s", "t", kColumns, {7});
    outside.set(0, 1, "x", "a");
    EXPECT_THROW(outside.statements(kRows), DataError);
}

TEST(RowKey, Detect) {
    // The expected keys below are positions in the shown columns, so a primary key of name and id
    // becomes {2, 0}, in key order rather than grid order.
    const std::vector<std::string> cols = {"id", "code", "name", "data", "price", "doc"};
    const std::map<std::string, std::string> types = {{"id", "int(11)"},       {"code", "varchar(8)"},
                                                      {"name", "VARCHAR(20)"}, {"data", "longblob"},
                                                      {"price", "double"},     {"doc", "json"}};
    struct Case {
        const char* name;
        std::vector<std::string> columns, primary, unique;
        std::map<std::string, std::string> types;
        // The choice falls from primary key to unique column to all comparable columns to none.
        // One missing part rules out the whole primary key: with gone not shown, missing is
        // skipped as well and code, at position 1, is taken. Among the inexact types, FLOAT and
        // Double drop out whatever their case, as do the binary and geometry ones, but float(7,2)
        // stays, hence {1}.
        RowKey expected;
        std::optional<std::string> note;
    } cases[] = {
        {"primary key in key order",
         cols,
         {"name", "id"},
         {"code"},
         types,
         {RowKey::Primary{{2, 0}}},
         std::nullopt},
        {"primary key not all shown falls to unique",
         cols,
         {"id", "gone"},
         {"missing", "code", "name"},
         types,
         {RowKey::Unique{{1}}},
         "Rows matched by a unique column"},
        {"names compare exactly",
         cols,
         {"ID"},
         {"Code"},
         types,
         {RowKey::AllColumns{{0, 1, 2}}},
         "No primary key \u2014 rows matched on all values (first match only)"},
        {"inexact types left out",
         {"a", "b", "c", "d", "e", "f"},
         {},
         {},
         {{"a", "FLOAT"},
          {"b", "float(7,2)"},
          {"c", "varbinary(4)"},
          {"d", "geometry"},
          {"e", "Double"},
          {"f", "tinyblob"}},
         {RowKey::AllColumns{{1}}},
         "No primary key \u2014 rows matched on all values (first match only)"},
        {"a column without a type qualifies",
         {"x"},
         {},
         {},
         {},
         {RowKey::AllColumns{{0}}},
         "No primary key \u2014 rows matched on all values (first match only)"},
        {"only blobs",
         {"b"},
         {},
         {},
         {{"b", "blob"}},
         {RowKey::None{"Read-only: no way to identify rows"}},
         "Read-only: no way to identify rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowKey k = RowKey::detect(c.columns, c.primary, c.unique, c.types);
        EXPECT_EQ(k, c.expected);
        EXPECT_EQ(k.note(), c.note);
    }
    // No columns is the same empty key list with which TableEdits reports itself as not editable.
    EXPECT_TRUE(RowKey{RowKey::None{"m"}}.columns().empty());
    EXPECT_EQ((RowKey{RowKey::Primary{{3, 1}}}.columns()), (std::vector<std::int64_t>{3, 1}));
}

}  // namespace
}  // namespace quarn
