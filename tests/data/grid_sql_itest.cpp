// Generated grid SQL on the harness's MariaDB: the SQL exports of the awkward grid put back the
// same values (binary columns included), UPDATE and DELETE exports find their rows; grid edits run
// and leave the expected rows, with row identity chosen from the schema catalog; browse queries
// return the expected rows with LIKE wildcards and backslashes taken literally. Tables are made
// once and emptied, never dropped: other tests dump the whole server meanwhile.
#include <gtest/gtest.h>

#include <algorithm>

#include "awkward_grid.h"
#include "core/data/exporter.h"
#include "core/data/table_edits.h"
#include "core/data/table_query.h"
#include "core/mysql/mysql_client.h"
#include "core/schema/schema_catalog.h"
#include "core/sql/sql.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

constexpr const char* kSchema = "quarn_grid";

class GridSQL : public ::testing::Test {
  protected:
    // The query log's journal goes to a data folder of the suite's own.
    static void SetUpTestSuite() { home = std::make_unique<test::ScopedDataFolder>(); }
    static void TearDownTestSuite() { home.reset(); }
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        session = MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
        run("CREATE DATABASE IF NOT EXISTS `quarn_grid` CHARACTER SET utf8mb4");
        run("SET NAMES utf8mb4");
    }
    void run(const std::string& sql) { session->query(sql, 0); }
    void runScript(const std::string& script) {
        for (const auto& s : SQL::split(script)) run(s.text);
    }
    std::vector<QueryResult::Cells> rows(const std::string& sql) { return session->query(sql, 100000).rows; }

    test::MariaDB db;
    std::shared_ptr<MySQLClient> session;
    static inline std::unique_ptr<test::ScopedDataFolder> home;
};

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The awkward table's rows as stored: texts read through HEX() (a NUL would otherwise be shown
// as hexadecimal), the binary column as its digits.
std::vector<GridRow> storedAwkward(
    const std::function<std::vector<QueryResult::Cells>(const std::string&)>& rows) {
    std::vector<GridRow> out;
    for (auto& r : rows("SELECT id, HEX(` label`), HEX(`odd``name`), HEX(`text`), HEX(`number`), HEX(`blob`) "
                        "FROM quarn_grid.awkward ORDER BY id")) {
        GridRow row;
        for (std::size_t j = 0; j < r.size(); ++j) {
            if (!r[j])
                row.push_back(std::nullopt);
            else if (j == 0 || j == 5)
                row.push_back(*r[j]);
            else
                row.push_back(unhex(*r[j]));
        }
        out.push_back(row);
    }
    return out;
}

std::vector<GridRow> expectedAwkward(std::vector<GridRow> rows) {
    for (auto& r : rows)
        if (r[5]) {
            std::string hex = r[5]->size() % 2 ? "0" + *r[5] : *r[5];
            for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            r[5] = hex;
        }
    return rows;
}

TEST_F(GridSQL, SQLExportsPutBackTheAwkwardGrid) {
    run("CREATE TABLE IF NOT EXISTS quarn_grid.awkward (id INT PRIMARY KEY, ` label` VARCHAR(100), "
        "`odd``name` VARCHAR(100), "
        "`text` TEXT, `number` VARCHAR(40), `blob` VARBINARY(64)) CHARACTER SET utf8mb4");
    run("DELETE FROM quarn_grid.awkward");
    auto query = [this](const std::string& sql) { return rows(sql); };

    Exporter e = test::awkwardExporter();
    runScript(e.data(ExportFormat::sqlInsert));
    EXPECT_EQ(storedAwkward(query), expectedAwkward(e.rows));

    // UPDATE by id: every row takes the next row's values.
    Exporter shifted = e;
    for (std::size_t r = 0; r < e.rows.size(); ++r) {
        shifted.rows[r] = e.rows[(r + 1) % e.rows.size()];
        shifted.rows[r][0] = e.rows[r][0];
    }
    runScript(shifted.data(ExportFormat::sqlUpdate));
    EXPECT_EQ(storedAwkward(query), expectedAwkward(shifted.rows));

    // DELETE matching every column (NULLs, binary values and escapes included) finds each row.
    shifted.keyColumns = {};
    runScript(shifted.data(ExportFormat::sqlDelete));
    EXPECT_TRUE(rows("SELECT * FROM quarn_grid.awkward").empty());

    // Grid edits carry the same values: every text cell of a row takes the next row's text, the
    // last row is deleted and a new row holds the first row's texts.
    runScript(e.data(ExportFormat::sqlInsert));
    TableEdits edits(kSchema, "awkward", e.columns, {0});
    std::vector<GridRow> expected = e.rows;
    const std::size_t n = e.rows.size();
    for (std::size_t r = 0; r < n; ++r)
        for (std::int64_t j = 1; j < 5; ++j) {
            edits.set(static_cast<std::int64_t>(r), j, e.rows[(r + 1) % n][j], e.rows[r][j]);
            expected[r][j] = e.rows[(r + 1) % n][j];
        }
    edits.toggleDelete(static_cast<std::int64_t>(n - 1));
    expected.pop_back();
    edits.addRow();
    edits.setInserted(0, 0, "9");
    GridRow added = {"9", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (std::int64_t j = 1; j < 5; ++j) {
        edits.setInserted(0, j, e.rows[0][j]);
        added[j] = e.rows[0][j];
    }
    expected.push_back(added);
    session->transaction(edits.statements(e.rows));
    EXPECT_EQ(storedAwkward(query), expectedAwkward(expected));
    run("DELETE FROM quarn_grid.awkward");

    // A batch of one and the key columns in another order.
    e.insertBatch = 1;
    runScript(e.data(ExportFormat::sqlInsert));
    e.keyColumns = {4, 0};
    runScript(e.data(ExportFormat::sqlDelete));
    EXPECT_TRUE(rows("SELECT * FROM quarn_grid.awkward").empty());
}

TEST_F(GridSQL, GridEditsLeaveTheExpectedRows) {
    run("CREATE TABLE IF NOT EXISTS quarn_grid.edits (id INT PRIMARY KEY, name VARCHAR(50) NULL, note "
        "VARCHAR(50) NOT NULL DEFAULT 'dflt', "
        "code VARCHAR(10) NOT NULL UNIQUE) CHARACTER SET utf8mb4");
    run("CREATE TABLE IF NOT EXISTS quarn_grid.loose (a VARCHAR(10) NULL, b DOUBLE, c BLOB) CHARACTER SET "
        "utf8mb4");
    run("DELETE FROM quarn_grid.edits");
    run("DELETE FROM quarn_grid.loose");
    run("INSERT INTO quarn_grid.edits VALUES (1, 'one', 'n1', 'c1'), (2, 'two', 'n2', 'c2'), (3, NULL, 'n3', "
        "'c3')");
    run("INSERT INTO quarn_grid.loose VALUES ('x', 1.5, 'b'), ('x', 1.5, 'b'), (NULL, 2, NULL)");

    auto catalog = SchemaCatalog::load(*session, kSchema);
    auto keyOf = [&](const std::string& table, const std::vector<std::string>& columns) {
        const TableInfo* info = catalog.table(table, std::string(kSchema));
        EXPECT_NE(info, nullptr) << table;
        std::vector<std::string> unique;
        std::map<std::string, std::string> types;
        for (const auto& c : info->columns) {
            if (c.key == "UNI" && !c.nullable) unique.push_back(c.name);
            types[c.name] = c.type;
        }
        return RowKey::detect(columns, info->primaryKey(), unique, types);
    };

    TableQuery browse(kSchema, "edits");
    browse.orderBy = "id";
    auto page = session->query(browse.sql(), 1000);
    std::vector<std::string> columns;
    for (const auto& c : page.columns) columns.push_back(c.name);
    ASSERT_EQ(columns, (std::vector<std::string>{"id", "name", "note", "code"}));
    RowKey key = keyOf("edits", columns);
    EXPECT_EQ(key, (RowKey{RowKey::Primary{{0}}}));
    EXPECT_EQ(keyOf("edits", {"name", "code"}), (RowKey{RowKey::Unique{{1}}}));  // the key not shown

    TableEdits edits(kSchema, "edits", columns, key.columns());
    edits.set(1, 1, "it's \\ 50%", page.rows[1][1]);
    edits.set(2, 1, "", page.rows[2][1]);    // NULL to the empty text
    edits.set(1, 0, "20", page.rows[1][0]);  // a key edited: still found by its old key
    edits.toggleDelete(0);
    edits.set(0, 1, "ignored", page.rows[0][1]);
    edits.addRow();
    edits.setInserted(0, 0, "4");
    edits.setInserted(0, 3, "c4");
    session->transaction(edits.statements(page.rows));
    EXPECT_EQ(
        rows("SELECT id, name, note, code FROM quarn_grid.edits ORDER BY id"),
        (std::vector<QueryResult::Cells>{
            {"3", "", "n3", "c3"}, {"4", std::nullopt, "dflt", "c4"}, {"20", "it's \\ 50%", "n2", "c2"}}));

    // Without a key: all comparable values, first match only; NULL cells matched with IS NULL.
    TableQuery loose(kSchema, "loose");
    auto lp = session->query(loose.sql(), 1000);
    RowKey all = keyOf("loose", {"a", "b", "c"});
    EXPECT_EQ(all, (RowKey{RowKey::AllColumns{{0}}}));
    TableEdits le(kSchema, "loose", {"a", "b", "c"}, all.columns());
    le.toggleDelete(0);
    le.set(2, 0, "was null", std::nullopt);
    session->transaction(le.statements(lp.rows));
    EXPECT_EQ(rows("SELECT a, b FROM quarn_grid.loose ORDER BY b"),
              (std::vector<QueryResult::Cells>{{"x", "1.5"}, {"was null", "2"}}));
}

TEST_F(GridSQL, BrowseQueriesTakeWildcardsLiterally) {
    run("CREATE TABLE IF NOT EXISTS quarn_grid.browse (id INT PRIMARY KEY, name VARCHAR(50) NULL) CHARACTER "
        "SET utf8mb4");
    run("DELETE FROM quarn_grid.browse");
    run("INSERT INTO quarn_grid.browse VALUES (1, '50% off'), (2, '500 off'), (3, 'a_b'), (4, 'axb'), (5, "
        "'back\\\\slash'), "
        "(6, 'backslash'), (7, 'it''s'), (8, NULL), (9, ''), (10, 'x%y_z\\\\')");
    using Op = TableQuery::FilterOp;
    struct Case {
        const char* name;
        std::vector<TableQuery::Filter> filters;
        std::vector<std::string> ids;
    } cases[] = {
        {"contains a percent", {{"name", Op::contains, "50%"}}, {"1"}},
        {"contains an underscore", {{"name", Op::contains, "_"}}, {"3", "10"}},
        {"contains a backslash", {{"name", Op::contains, "\\"}}, {"5", "10"}},
        {"starts with a backslash pattern", {{"name", Op::startsWith, "back\\"}}, {"5"}},
        {"all three at once", {{"name", Op::contains, "%y_z\\"}}, {"10"}},
        {"equals the empty text", {{"name", Op::equals, ""}}, {"9"}},
        {"equals with a quote", {{"name", Op::equals, "it's"}}, {"7"}},
        {"is NULL", {{"name", Op::isNull, ""}}, {"8"}},
        {"not equals and greater",
         {{"name", Op::notEquals, "axb"}, {"id", Op::greater, "3"}},
         {"5", "6", "7", "9", "10"}},
        {"raw condition ending in a comment keeps its limit",
         {{"id", Op::raw, "id < 9 -- below nine"}},
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableQuery q(kSchema, "browse");
        q.filters = c.filters;
        q.orderBy = "id";
        std::vector<std::string> ids;
        for (auto& r : rows(q.sql())) ids.push_back(*r[0]);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(rows(q.countSQL())[0][0], std::to_string(c.ids.size()));

        q.pageSize = 2;
        q.page = 1;
        q.ascending = false;
        std::vector<std::string> paged;
        for (auto& r : rows(q.sql())) paged.push_back(*r[0]);
        std::vector<std::string> expected(c.ids.rbegin(), c.ids.rend());
        expected = std::vector<std::string>(expected.begin() + std::min<std::size_t>(2, expected.size()),
                                            expected.begin() + std::min<std::size_t>(4, expected.size()));
        EXPECT_EQ(paged, expected);
    }
}

}  // namespace
}  // namespace quarn
