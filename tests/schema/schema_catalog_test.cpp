// The catalog built from information-schema rows: cell reading, grouping, key order, and the
// lookups that ignore letter case.
#include "core/schema/schema_catalog.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quarn {
namespace {

using Cells = QueryResult::Cells;
const std::optional<std::string> N;  // SQL NULL
Cells row(std::initializer_list<std::optional<std::string>> cells) { return Cells(cells); }

TEST(SchemaCatalog, Statements) {
    // SQL texts are compared whole, because buildTables takes its cells by position and a
    // reordered SELECT list would put values in the wrong fields.
    EXPECT_EQ(SchemaCatalog::schemaListSQL(),
              "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA ORDER BY SCHEMA_NAME");
    // The quote is doubled in the literal; in the next statement the backslash is doubled in the
    // same way.
    EXPECT_EQ(SchemaCatalog::tablesSQL("it's"),
              "SELECT TABLE_NAME, TABLE_TYPE, TABLE_ROWS, DATA_LENGTH FROM information_schema.TABLES\n"
              "WHERE TABLE_SCHEMA = 'it''s' ORDER BY TABLE_NAME");
    EXPECT_EQ(SchemaCatalog::columnsSQL("a\\b"),
              "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY, COLUMN_DEFAULT, EXTRA, "
              "COLUMN_COMMENT\n"
              "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'a\\\\b' ORDER BY TABLE_NAME, "
              "ORDINAL_POSITION");
    // ORDINAL_POSITION as the last sort key keeps the columns of a composite key in order, since
    // the local and referenced columns are paired by position. The NULL filter leaves out primary
    // and unique keys.
    EXPECT_EQ(
        SchemaCatalog::foreignKeysSQL("shop"),
        "SELECT TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, "
        "REFERENCED_COLUMN_NAME\nFROM information_schema.KEY_COLUMN_USAGE\n"
        "WHERE TABLE_SCHEMA = 'shop' AND REFERENCED_TABLE_NAME IS NOT NULL\n"
        "ORDER BY TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION");
    EXPECT_EQ(SchemaCatalog::columnsLimit, 500000);
    EXPECT_EQ(SchemaCatalog::tablesLimit, 50000);
}

TEST(SchemaCatalog, Int64Cells) {
    // The whole cell has to be an integer: a space, a fraction or an exponent makes it unreadable.
    // A value one past either end of the range gives an empty result and is not clamped to the
    // limit.
    struct Case {
        const char* name;
        std::optional<std::string> input;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"plain", "12", 12},
        {"negative", "-3", -3},
        {"plus", "+7", 7},
        {"max", "9223372036854775807", INT64_MAX},
        {"min", "-9223372036854775808", INT64_MIN},
        {"over max", "9223372036854775808", std::nullopt},
        {"under min", "-9223372036854775809", std::nullopt},
        {"exponent", "1e3", std::nullopt},
        {"leading space", " 5", std::nullopt},
        {"empty", "", std::nullopt},
        {"sign only", "-", std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"decimal", "1.0", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(SchemaCatalog::parseInt64(c.input), c.expected) << c.name;
}

// Shared rows for several tests, with flaws mixed in on purpose: missing names, unreadable
// numbers, and rows for a table "gone" that is not in the table list.
std::vector<TableInfo> shopTables() {
    std::vector<Cells> tables{
        row({"customers", "BASE TABLE", "12", "16384"}),
        row({"order_items", "BASE TABLE", "-3", N}),
        row({"orders", "BASE TABLE", "1e3", " 5"}),
        row({"sys_v", "SYSTEM VIEW", N, N}),
        row({"v_orders", "VIEW", N, N}),
        row({N, "BASE TABLE", "1", "1"}),
    };
    // Columns find their table by name, so it does no harm that orders comes before order_items
    // here and after it in the list above. Rows without a table name, without a column name or for
    // an unknown table are dropped.
    std::vector<Cells> columns{
        row({"customers", "id", "int(11)", "NO", "PRI", N, "auto_increment", ""}),
        row({"customers", "email", "varchar(255)", "yes", "", "", "", "mail"}),
        row({"customers", "note", N, "YES", N, N, N, N}),
        row({"orders", "id", "int", "NO", "PRI", N, "", ""}),
        row({"orders", "customer_id", "int", "YES", "MUL", "NULL", "", ""}),
        row({"orders", N, "int", "YES", "", N, "", ""}),
        row({N, "x", "int", "YES", "", N, "", ""}),
        row({"order_items", "order_id", "int", "NO", "PRI", N, "", ""}),
        row({"order_items", "line", "int", "NO", "PRI", "0", "", ""}),
        row({"gone", "x", "int", "NO", "", N, "", ""}),
    };
    // The rows are out of name order, so that a sorted result is the work of buildTables. The
    // second row of fk_a names another table, and fk_c has no referenced column.
    std::vector<Cells> keys{
        row({"order_items", "fk_b", "order_id", "shop", "orders", "id"}),
        row({"order_items", "fk_a", "order_id", "Shop", "Orders", "id"}),
        row({"order_items", "fk_a", "line", "other", "elsewhere", "line_no"}),
        row({"order_items", "Fk_z", "order_id", "shop", "orders", "id"}),
        row({"order_items", "fk_c", "line", "shop", "orders", N}),
        row({"orders", "fk_customer", "customer_id", "shop", "customers", "id"}),
        row({"gone", "fk_x", "x", "shop", "orders", "id"}),
    };
    // The schema name goes into the tables as it is spelled here, "Shop", while the keys refer to
    // it in other spellings.
    return SchemaCatalog::buildTables("Shop", tables, columns, keys);
}

TEST(SchemaCatalog, BuildsTablesFromRows) {
    auto t = shopTables();
    // Six rows make five tables, as the one without a name is skipped.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].id(), "Shop.customers");
    EXPECT_EQ(t[0].estimatedRows, 12);
    EXPECT_EQ(t[0].dataBytes, 16384);
    // A negative count passes through unchanged: the cell is checked for being a number, not for
    // making sense.
    EXPECT_EQ(t[1].estimatedRows, -3);
    EXPECT_EQ(t[1].dataBytes, std::nullopt);
    // Here the cell "1e3" cannot be read as an integer, and an unreadable number is treated like a
    // NULL one.
    EXPECT_EQ(t[2].estimatedRows, std::nullopt);
    EXPECT_EQ(t[2].dataBytes, std::nullopt);
    EXPECT_FALSE(t[3].isView) << "a system view is not a view";
    EXPECT_TRUE(t[4].isView);
    EXPECT_EQ(t[4].estimatedRows, std::nullopt);

    ASSERT_EQ(t[0].columns.size(), 3u);
    EXPECT_EQ(t[0].columns[0],
              (ColumnInfo{"id", "int(11)", false, "PRI", std::nullopt, "auto_increment", ""}));
    EXPECT_EQ(t[0].columns[1], (ColumnInfo{"email", "varchar(255)", false, "", "", "", "mail"}))
        << "lower-case yes is not nullable; an empty default stays empty";
    // NULL cells become empty text, except for the default, where the difference between no
    // default and an empty one has to survive.
    EXPECT_EQ(t[0].columns[2], (ColumnInfo{"note", "", true, "", std::nullopt, "", ""}));
    EXPECT_EQ(t[0].primaryKey(), std::vector<std::string>{"id"});
    EXPECT_EQ(t[2].columns.size(), 2u) << "a column row without a name is skipped";
    // The word NULL stays text at this stage: the catalog keeps the default cell as it came and
    // does not interpret it.
    EXPECT_EQ(t[2].columns[1].defaultValue, std::optional<std::string>("NULL"));
    // Collected from the columns marked PRI, in the order of the columns.
    EXPECT_EQ(t[1].primaryKey(), (std::vector<std::string>{"order_id", "line"}));
    EXPECT_TRUE(t[4].columns.empty());

    // Keys sorted by code points: Fk_z before fk_a; fk_c lost its only row (NULL referenced column).
    auto& keys = t[1].foreignKeys;
    // Four key names came in for this table and three are left.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].name, "Fk_z");
    EXPECT_EQ(keys[1], (ForeignKey{"fk_a", {"order_id", "line"}, "Shop", "Orders", {"id", "line_no"}}))
        << "the referenced table of later rows is not looked at";
    EXPECT_EQ(keys[2].name, "fk_b");
}

TEST(SchemaCatalog, LookupsIgnoreCase) {
    // The map of tables is keyed by the lower-cased schema name, "shop", while currentSchema keeps
    // its own spelling. Code that fills the map by hand has to use the lower-cased key, or
    // look-ups miss it.
    SchemaCatalog catalog{{"Shop", "empty", "mysql"}, "Shop", {}};
    catalog.tables["shop"] = shopTables();
    catalog.tables["empty"] = {};

    EXPECT_EQ(catalog.tablesIn("SHOP").size(), 5u);
    EXPECT_EQ(catalog.tablesIn().size(), 5u);
    EXPECT_TRUE(catalog.tablesIn("empty").empty());
    EXPECT_TRUE(catalog.tablesIn("unloaded").empty());
    // Looking up a schema that is not loaded must leave no empty entry behind, or it would pass
    // for one that is loaded and has no tables.
    EXPECT_FALSE(catalog.tables.contains("unloaded"));

    ASSERT_NE(catalog.table("ORDERS", "shop"), nullptr);
    EXPECT_EQ(catalog.table("ORDERS", "shop")->name, "orders");
    EXPECT_EQ(catalog.table("Customers")->schema, "Shop");
    EXPECT_EQ(catalog.table("missing"), nullptr);

    // The column is the second one of fk_a, so the search covers all columns of a key and not just
    // the first.
    const ForeignKey* key = catalog.foreignKey("shop", "ORDER_ITEMS", "LINE");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, "fk_a");
    key = catalog.foreignKey("shop", "order_items", "Order_ID");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, "Fk_z") << "the smaller name wins";
    // The column id is referenced by orders but refers to nothing itself, and a look-up goes by
    // the referring side.
    EXPECT_EQ(catalog.foreignKey("shop", "customers", "id"), nullptr);
    EXPECT_EQ(catalog.foreignKey("shop", "nope", "id"), nullptr);

    // Two tables whose names differ only in case: the first in name order.
    SchemaCatalog twin{{}, "", {}};
    twin.tables["s"] = SchemaCatalog::buildTables(
        "s", {row({"Abc", "BASE TABLE", N, N}), row({"abc", "BASE TABLE", N, N})}, {}, {});
    EXPECT_EQ(twin.table("ABC", "S")->name, "Abc");
    // Non-ASCII names fold too.
    twin.tables["t"] = SchemaCatalog::buildTables(
        "t", {row({"Straße", "BASE TABLE", N, N}), row({"ÉTÉ", "VIEW", N, N})}, {}, {});
    ASSERT_NE(twin.table("été", "t"), nullptr);
    EXPECT_EQ(twin.table("été", "t")->name, "ÉTÉ");
    // The folded name is longer than the stored one, so a comparison character by character would
    // not find it.
    ASSERT_NE(twin.table("STRASSE", "t"), nullptr) << "full case folding maps ß to ss";
}

// The index answers every look-up as the scan does: full case folding, the first of names that
// differ only in case, schemas by their lower-cased name.
TEST(SchemaCatalog, TableIndexAnswersAsTheScan) {
    SchemaCatalog c;
    c.currentSchema = "Shop";
    auto t = [](const char* name) {
        return TableInfo{"Shop", name, false, std::nullopt, std::nullopt, {}, {}};
    };
    // The names are picked for folding: two differ only in case, ß folds to two letters, and the
    // Kelvin sign U+212A folds to a plain k.
    c.tables["shop"] = {t("Orders"), t("orders"), t("Stra\u00dfe"), t("\u00c9t\u00e9"), t("\u212a"), t("x")};
    c.tables["empty"] = {};
    const auto index = SchemaCatalog::TableIndex::of(c);
    for (const std::optional<std::string>& schema :
         {std::optional<std::string>(), std::optional<std::string>("SHOP"),
          std::optional<std::string>("empty"), std::optional<std::string>("none")})
        for (const char* name : {"orders", "ORDERS", "oRdErS", "STRASSE", "strasse", "\u00e9T\u00c9", "k",
                                 "K", "x", "X", "y", ""}) {
            // Pointers are compared, so the index has to return the very table that the scan finds
            // and not one equal to it. The misses must agree as well, with null on both sides.
            EXPECT_EQ(index.table(c, name, schema), c.table(name, schema))
                << name << " in " << schema.value_or("(current)");
        }
    EXPECT_EQ(index.table(c, "ORDERS"), &c.tables["shop"][0]);
    EXPECT_EQ(index.table(c, "k"), &c.tables["shop"][4]);
    // An index built from c also serves a copy of it and returns tables of that copy, so it cannot
    // hold pointers into the catalog it was built from.
    const SchemaCatalog copy = c;
    EXPECT_EQ(index.table(copy, "x"), &copy.tables.at("shop")[5]);
}

TEST(SchemaCatalog, Referencing) {
    SchemaCatalog catalog{{}, "shop", {}};
    catalog.tables["shop"] = shopTables();
    // The key rows are listed against the expected order, billing before audit and fk_o2 before
    // fk_o1, so the result shows that they were sorted.
    catalog.tables["other"] = SchemaCatalog::buildTables(
        "other", {row({"audit", "BASE TABLE", N, N}), row({"billing", "BASE TABLE", N, N})},
        {row({"audit", "order_id", "int", "NO", "", N, "", ""})},
        {row({"billing", "fk_order", "order_id", "SHOP", "ORDERS", "id"}),
         row({"audit", "fk_o2", "order_id", "shop", "orders", "id"}),
         row({"audit", "fk_o1", "order_id", "shop", "orders", "id"})});

    // The expected order puts "other" before "Shop", although a capital S has the smaller code
    // point, so the spelled schema name is not what is sorted by. Within a table the keys do go by
    // code points, with Fk_z ahead of fk_a.
    auto refs = catalog.referencing("shop", "Orders");
    std::vector<std::string> got;
    for (auto& r : refs) got.push_back(r.table.id() + ":" + r.key.name);
    EXPECT_EQ(got, (std::vector<std::string>{"other.audit:fk_o1", "other.audit:fk_o2",
                                             "other.billing:fk_order", "Shop.order_items:Fk_z",
                                             "Shop.order_items:fk_a", "Shop.order_items:fk_b"}));
    EXPECT_EQ(catalog.referencing("shop", "customers").size(), 1u);
    // The schema has to match too: a customers table exists, but not under this name.
    EXPECT_TRUE(catalog.referencing("elsewhere", "customers").empty());
}

TEST(SchemaCatalog, ParentAndChildMatches) {
    ForeignKey key{"fk", {"a", "b"}, "s", "p", {"x", "y"}};
    // Makes a row reader for the match functions. The map is captured by copy because the returned
    // function outlives the parameter.
    auto lookup = [](std::map<std::string, std::optional<std::string>> row) {
        return [row](const std::string& column) -> ForeignKey::Cell {
            auto f = row.find(column);
            if (f == row.end()) return std::nullopt;
            return f->second;
        };
    };
    using M = std::vector<ForeignKey::Match>;
    // With parent true the row belongs to the referring table and the result names columns of the
    // referenced one: a = 1 and b = 2 give x = 1 and y = 2. With false it goes the other way. One
    // NULL or missing value means no match at all, while empty text is a value. Surplus local
    // columns are ignored. A key without columns gives an empty list and not an empty optional, so
    // a caller gets a match with no conditions.
    struct Case {
        const char* name;
        ForeignKey key;
        std::map<std::string, std::optional<std::string>> row;
        bool parent;
        std::optional<M> expected;
    } cases[] = {
        {"parent", key, {{"a", "1"}, {"b", "2"}}, true, M{{"x", "1"}, {"y", "2"}}},
        {"parent with NULL", key, {{"a", "1"}, {"b", N}}, true, std::nullopt},
        {"parent missing column", key, {{"a", "1"}}, true, std::nullopt},
        {"child", key, {{"x", "7"}, {"y", ""}}, false, M{{"a", "7"}, {"b", ""}}},
        {"child missing", key, {{"a", "1"}, {"b", "2"}}, false, std::nullopt},
        {"three local, two referenced",
         ForeignKey{"k", {"a", "b", "c"}, "", "p", {"x", "y"}},
         {{"a", "1"}, {"b", "2"}},
         true,
         M{{"x", "1"}, {"y", "2"}}},
        {"no columns", ForeignKey{"k", {}, "", "p", {"x"}}, {}, true, M{}},
    };
    for (auto& c : cases) {
        auto got = c.parent ? c.key.parentMatch(lookup(c.row)) : c.key.childMatch(lookup(c.row));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(SchemaCatalog, SystemSchemasAndValues) {
    EXPECT_TRUE(SchemaCatalog::systemSchemas().contains("mysql"));
    // Unlike the table look-ups this set is case-sensitive, so a name has to be lower-cased before
    // asking.
    EXPECT_FALSE(SchemaCatalog::systemSchemas().contains("MySQL"));
    EXPECT_EQ(SchemaCatalog::systemSchemas().size(), 4u);

    auto a = shopTables(), b = shopTables();
    EXPECT_EQ(a, b);
    // Equal tables must have equal hashes for the set below to work, and the two lists were built
    // separately.
    EXPECT_EQ(std::hash<TableInfo>{}(a[1]), std::hash<TableInfo>{}(b[1]));
    // Equality reaches down to the comment of a single column.
    b[1].columns[0].comment = "x";
    EXPECT_NE(a[1], b[1]);
    std::unordered_set<TableInfo> set(a.begin(), a.end());
    // The tables are all different, so none may be lost as a duplicate.
    EXPECT_EQ(set.size(), a.size());
    EXPECT_EQ(ColumnInfo{}.defaultValue, std::nullopt);
}

}  // namespace
}  // namespace quarn
