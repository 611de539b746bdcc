// The catalog and table designs read from the harness's MariaDB: a fixture schema with views,
// foreign keys across schemas, a sequence, a system-versioned table and a 500-column table; edits
// applied through alterSQL and read back until nothing is left to change; CREATE TABLE of loaded
// designs recreating equal tables. The test's schemas are dropped when each test ends.
#include <gtest/gtest.h>

#include <functional>

#include "core/schema/design_loader.h"
#include "core/schema/schema_catalog.h"
#include "core/schema/table_design.h"
#include "core/sql/query_log.h"
#include "core/sql/sql.h"
#include "schema/design_builders.h"
#include "schema/server_suite.h"

namespace quarn {
namespace {

using DV = ColumnDef::DefaultValue;

// Runs the catalog and design loaders against a live server, with these three schema names shared
// by the fixture, the tests and the cleanup. Each test starts from makeFixture, loads what the
// server reports, and compares it with literals or with a second load. SchemaCatalog is also
// checked for how many statements a load sends, through the shared query log. TableDesign is
// checked by round trip: its generated SQL is run, and the result is loaded or shown again and
// compared. The edit cases need a clean start, so they call dropSchemas and makeFixture themselves
// before each case.
const char* const shop = "qs_shop";
const char* const crm = "qs_crm";
const char* const copy = "qs_copy";

class SchemaServer : public quarn::test::SchemaServerSuite {
  protected:
    // The schemas reference each other; the drops run without key checks.
    void dropSchemas() override {
        // One edit case adds a key from the shop's orders to the crm's audit, which already
        // references the shop. With such a cycle no drop order would satisfy the key checks. They
        // are switched back on afterwards because the setting lasts for the session.
        run("SET FOREIGN_KEY_CHECKS = 0");
        for (const char* s : {crm, shop, copy}) run("DROP DATABASE IF EXISTS " + SQL::ident(s));
        run("SET FOREIGN_KEY_CHECKS = 1");
    }
    // The fixture: customers ← orders ← order_lines in the shop, an audit table in the crm that
    // references the shop's orders, a view, a sequence, a system-versioned table and a wide table.
    void makeFixture() {
        run("CREATE DATABASE " + SQL::ident(shop) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        run("CREATE DATABASE " + SQL::ident(crm) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        run("CREATE TABLE qs_shop.customers (id int(10) unsigned NOT NULL AUTO_INCREMENT, email varchar(200) "
            "NOT NULL,"
            " name varchar(100) DEFAULT 'it''s \\\\ new', created timestamp NOT NULL DEFAULT "
            "current_timestamp(),"
            " PRIMARY KEY (id), UNIQUE KEY uq_email (email)) COMMENT 'People'");
        // No index is declared for customer_id, so the server creates one named after the
        // constraint. That is why the loaded design has three indexes, not two.
        run("CREATE TABLE qs_shop.orders (id int(10) unsigned NOT NULL AUTO_INCREMENT, customer_id int(10) "
            "unsigned NOT NULL,"
            " total decimal(10,2) NOT NULL DEFAULT 0.00, note text, placed datetime(3) DEFAULT "
            "current_timestamp(3),"
            " PRIMARY KEY (id), KEY ix_note (note(20), placed DESC),"
            " CONSTRAINT fk_orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id) ON DELETE "
            "CASCADE)");
        // The foreign key's column leads the primary key, which already serves as its index, so
        // the server adds none here.
        run("CREATE TABLE qs_shop.order_lines (order_id int(10) unsigned NOT NULL, line int(11) NOT NULL, "
            "qty int(11) NOT NULL DEFAULT 1,"
            " PRIMARY KEY (order_id, line),"
            " CONSTRAINT fk_lines_order FOREIGN KEY (order_id) REFERENCES orders (id) ON DELETE CASCADE ON "
            "UPDATE CASCADE)");
        run("CREATE VIEW qs_shop.v_orders AS SELECT id, total FROM qs_shop.orders");
        run("CREATE SEQUENCE qs_shop.seq_invoice");
        run("CREATE TABLE qs_shop.price_history (id int(11) NOT NULL, price decimal(8,2)) WITH SYSTEM "
            "VERSIONING");
        // With id, the columns c1 to c499 make 500. The remainder by 100 keeps each default within
        // tinyint's range, so c499 gets 99. The capital W makes case-ignoring and byte-wise name
        // orders differ.
        std::string wide = "CREATE TABLE qs_shop.Wide (id int(11) NOT NULL PRIMARY KEY";
        for (int i = 1; i < 500; ++i)
            wide += ", c" + std::to_string(i) + " tinyint(4) DEFAULT " + std::to_string(i % 100);
        run(wide + ")");
        // Both keys sit on the same column, so this one table references two shop tables. It must
        // come after them, and order_id must be int unsigned like the ids it points to.
        run("CREATE TABLE qs_crm.audit (id int(11) NOT NULL PRIMARY KEY, order_id int(10) unsigned,"
            " CONSTRAINT fk_audit_order FOREIGN KEY (order_id) REFERENCES qs_shop.orders (id),"
            " CONSTRAINT fk_audit_customer FOREIGN KEY (order_id) REFERENCES qs_shop.customers (id))");
    }

    // Counts log entries of this test's connection only. The result is a running total, so callers
    // take the difference between two calls.
    std::size_t statementsLogged() {
        std::size_t n = 0;
        for (auto& e : QueryLog::shared().entries())
            if (e.connectionID == profile.id) ++n;
        return n;
    }
};

TEST_F(SchemaServer, CatalogOfFixtureSchema) {
    makeFixture();
    // Taken after the fixture is built, so that its statements stay out of the difference.
    std::size_t before = statementsLogged();
    SchemaCatalog catalog = SchemaCatalog::load(*client, shop);
    EXPECT_EQ(statementsLogged() - before, 4u) << "the schema list and three statements for the schema";
    EXPECT_EQ(catalog.currentSchema, shop);
    EXPECT_NE(std::find(catalog.schemas.begin(), catalog.schemas.end(), crm), catalog.schemas.end());
    EXPECT_TRUE(std::is_sorted(catalog.schemas.begin(), catalog.schemas.end()));
    EXPECT_FALSE(catalog.tables.contains(crm)) << "not loaded yet";

    // The schema is asked for in another case than it was created with. In the expected order,
    // orders precedes order_lines because case-ignoring comparison folds to upper case, and S
    // sorts before the underscore. Plain byte order would reverse the two.
    std::vector<std::string> names;
    for (auto& t : catalog.tablesIn("QS_SHOP")) names.push_back(t.name);
    // In the server's order, which compares names ignoring case.
    EXPECT_EQ(names, (std::vector<std::string>{"customers", "orders", "order_lines", "price_history",
                                               "seq_invoice", "v_orders", "Wide"}));

    const TableInfo* view = catalog.table("V_ORDERS", "Qs_Shop");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isView);
    // A view has no row estimate at all, unlike the empty customers table below, whose estimate is
    // a known 0.
    EXPECT_EQ(view->estimatedRows, std::nullopt);
    EXPECT_EQ(view->columns.size(), 2u);
    // A sequence and a system-versioned table are listed in the catalog but must not pass for
    // views. Without a schema argument, the lookup finds tables of the current schema.
    EXPECT_FALSE(catalog.table("seq_invoice")->isView);
    EXPECT_FALSE(catalog.table("PRICE_HISTORY")->isView);

    const TableInfo* wide = catalog.table("wide");
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(wide->columns.size(), 500u);
    EXPECT_EQ(wide->columns[0].name, "id");
    EXPECT_EQ(wide->columns[499].name, "c499");
    EXPECT_EQ(wide->columns[499].defaultValue, std::optional<std::string>("99"));
    EXPECT_EQ(wide->primaryKey(), std::vector<std::string>{"id"});
    // The id uses the stored spelling of the name, though the lookup above asked for it in lower
    // case.
    EXPECT_EQ(wide->id(), "qs_shop.Wide");

    const TableInfo* customers = catalog.table("Customers");
    ASSERT_NE(customers, nullptr);
    EXPECT_EQ(customers->columns[0],
              (ColumnInfo{"id", "int(10) unsigned", false, "PRI", std::nullopt, "auto_increment", ""}));
    EXPECT_EQ(customers->columns[1].key, "UNI");
    // The catalog keeps a string default as the SQL literal, with its quotes and doubled
    // characters. TableDesign decodes the same default to plain text, as the next test checks.
    EXPECT_EQ(customers->columns[2].defaultValue, std::optional<std::string>("'it''s \\\\ new'"));
    EXPECT_TRUE(customers->columns[2].nullable);
    EXPECT_EQ(customers->estimatedRows, 0);
    EXPECT_TRUE(customers->dataBytes.has_value());

    const TableInfo* lines = catalog.table("ORDER_LINES");
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->primaryKey(), (std::vector<std::string>{"order_id", "line"}));
    ASSERT_EQ(lines->foreignKeys.size(), 1u);
    EXPECT_EQ(lines->foreignKeys[0], (ForeignKey{"fk_lines_order", {"order_id"}, shop, "orders", {"id"}}));
    const ForeignKey* key = catalog.foreignKey("QS_SHOP", "Orders", "CUSTOMER_ID");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->refTable, "customers");

    // Across schemas: the crm's keys show once the crm is loaded too.
    EXPECT_EQ(catalog.referencing("QS_SHOP", "ORDERS").size(), 1u);
    before = statementsLogged();
    // Three statements instead of four, because the list of schemas is not read again.
    catalog.loadTables(*client, crm);
    EXPECT_EQ(statementsLogged() - before, 3u);
    // Each of audit's two keys counts only for the table it references: fk_audit_order appears
    // here, and fk_audit_customer under customers below. The crm's entry comes before the shop's.
    auto refs = catalog.referencing("QS_SHOP", "ORDERS");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].table.id(), "qs_crm.audit");
    EXPECT_EQ(refs[0].key.name, "fk_audit_order");
    EXPECT_EQ(refs[1].table.id(), "qs_shop.order_lines");
    auto toCustomers = catalog.referencing(shop, "customers");
    ASSERT_EQ(toCustomers.size(), 2u);
    EXPECT_EQ(toCustomers[0].key.name, "fk_audit_customer");
    EXPECT_EQ(toCustomers[1].key.name, "fk_orders_customer");
    EXPECT_EQ(catalog.tablesIn(shop).size(), 7u) << "the shop's entry is kept";

    // An empty schema name: the list alone.
    SchemaCatalog bare = SchemaCatalog::load(*client, "");
    EXPECT_TRUE(bare.tables.empty());
    EXPECT_TRUE(bare.tablesIn().empty());
    EXPECT_EQ(bare.schemas, catalog.schemas);

    // A failing statement leaves the catalog as it was.
    client->close();
    // The closed connection makes the load throw. The seven tables must survive, so loadTables may
    // not discard a schema's existing entry before its statements have succeeded.
    EXPECT_ANY_THROW(catalog.loadTables(*client, shop));
    EXPECT_EQ(catalog.tablesIn(shop).size(), 7u);
}

TEST_F(SchemaServer, LoadedDesignsRecreateEqualTables) {
    makeFixture();
    auto designs = TableDesign::loadAll(*client, shop);
    std::vector<std::string> names;
    for (auto& [name, _] : designs) names.push_back(name);
    // The names come in byte order here: the capital W sorts before lower-case letters, and the
    // underscore before s, so order_lines precedes orders.
    EXPECT_EQ(names, (std::vector<std::string>{"Wide", "customers", "order_lines", "orders"}))
        << "base tables only: no view, sequence or system-versioned table";

    // The one-table loader agrees with the schema loader but for ids.
    TableDesign orders = TableDesign::load(*client, shop, "orders");
    // Comparing generated SQL, in full and as a difference, leaves the ids out of account. It also
    // shows that differing ids alone produce no ALTER statement.
    EXPECT_EQ(orders.createSQL(), designs.at("orders").createSQL());
    EXPECT_TRUE(orders.alterSQL(designs.at("orders")).empty());
    ASSERT_EQ(orders.indexes.size(), 3u);
    EXPECT_EQ(orders.indexes[1].definition(), "KEY `fk_orders_customer` (`customer_id`)");
    EXPECT_EQ(orders.indexes[2].definition(), "KEY `ix_note` (`note`(20), `placed` DESC)");
    // A value default holds the decoded text, here with a single backslash, while
    // current_timestamp() is kept apart as an expression. The 0.00 keeps its two decimals because
    // the default is held as text.
    EXPECT_EQ(designs.at("customers").columns[2].defaultValue, DV::value("it's \\ new"));
    EXPECT_EQ(designs.at("customers").columns[3].defaultValue, DV::expression("current_timestamp()"));
    EXPECT_EQ(designs.at("orders").columns[2].defaultValue, DV::value("0.00"));

    // A table that does not exist gives no error but a design with the requested name and no
    // columns, so a caller has to look at the columns to tell.
    TableDesign missing = TableDesign::load(*client, shop, "nope");
    EXPECT_EQ(missing.name, "nope");
    EXPECT_TRUE(missing.columns.empty());

    // CREATE TABLE of each loaded design, run in an empty schema, gives the same SHOW CREATE TABLE.
    run("CREATE DATABASE " + SQL::ident(copy) + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    // Referenced tables come before those that reference them, since key checks are on. The map's
    // own order would create order_lines before orders.
    for (const char* name : {"customers", "orders", "order_lines", "Wide"}) {
        TableDesign d = designs.at(name);
        // Changing the schema alone redirects the table. Keys within the same schema follow it
        // into the copy, or the SHOW CREATE texts compared below would differ.
        d.schema = copy;
        ASSERT_NO_THROW(run(d.createSQL())) << d.createSQL();
        EXPECT_EQ(sortedShowCreate(copy, name), sortedShowCreate(shop, name)) << name;
    }
    // The crm's audit table references another schema, which its design names.
    TableDesign audit = TableDesign::load(*client, crm, "audit");
    EXPECT_EQ(audit.foreignKeys[0].refSchema, shop);
    // Unlike keys within one schema, these must still point to the shop after the move, which the
    // comparison with the crm's table confirms.
    audit.schema = copy;
    run(audit.createSQL());
    EXPECT_EQ(sortedShowCreate(copy, "audit"), sortedShowCreate(crm, "audit"));
}

// Each edit runs on a fresh copy of one table; the statements from the loaded design to the edited
// one are applied, the table is loaded again, and nothing is left to change.
TEST_F(SchemaServer, AlterStatementsReachTheEditedDesign) {
    // Returns a reference into the columns, so it must be used before anything inserts into or
    // erases from that vector. A misspelled name throws instead of leaving the edit without
    // effect.
    auto find = [](TableDesign& d, const std::string& name) -> ColumnDef& {
        for (auto& c : d.columns)
            if (c.name == name) return c;
        throw std::runtime_error("no column " + name);
    };
    using K = IndexDef::Kind;
    struct Case {
        const char* name;
        std::function<void(TableDesign&)> edit;
        // The exact number of statements expected from alterSQL. Cases that touch foreign keys
        // expect two, the others one.
        std::size_t statements;
        const char* table = "orders";
    } cases[] = {
        {"rename, retype and move",
         [&](TableDesign& d) {
             // From here on the column is found only by its new name. Indexes refer to columns by
             // name, so ix_note has to be changed as well.
             find(d, "note").name = "remark";
             find(d, "remark").type = "varchar(300)";
             for (auto& i : d.indexes)
                 std::replace(i.columns.begin(), i.columns.end(), std::string("note"), std::string("remark"));
             // Moves the fourth column to second place: id, customer_id, total, remark becomes id,
             // remark, customer_id, total, with placed still last.
             std::rotate(d.columns.begin() + 1, d.columns.begin() + 3, d.columns.begin() + 4);
         },
         1},
        {"default forms",
         [&](TableDesign& d) {
             find(d, "total").defaultValue = DV::value("12.50");
             find(d, "note").defaultValue = DV::value("it's a \"note\" \\ \n new");
             find(d, "note").type = "varchar(100)";
             find(d, "placed").defaultValue = DV::null();
             // The precision has to match datetime(3), as the server refuses an ON UPDATE with
             // another one.
             find(d, "placed").onUpdate = "CURRENT_TIMESTAMP(3)";
             find(d, "customer_id").defaultValue = DV::expression("(1 + 1)");
         },
         1},
        {"added first, after, generated, with comment and collation",
         [&](TableDesign& d) {
             d.columns.insert(d.columns.begin(),
                              test::freshColumn("uid", "char(36)", false, DV::expression("uuid()")));
             ColumnDef g = test::freshColumn("total_x2", "decimal(12,2)", true);
             g.generated = "`total` * 2";
             g.stored = true;
             ColumnDef v = test::freshColumn("note_len", "int(11)", true);
             v.generated = "octet_length(`note`)";
             ColumnDef l = test::freshColumn("label", "varchar(20)", true, DV::value("x"));
             l.collation = "latin1_swedish_ci";
             l.comment = "a 'label'";
             // With uid already in front, position 3 lies between customer_id and total. Both
             // generated columns therefore stand before the columns they compute from.
             d.columns.insert(d.columns.begin() + 3, {g, v, l});
             ColumnDef at =
                 test::freshColumn("seen_at", "timestamp", false, DV::expression("current_timestamp()"));
             at.onUpdate = "CURRENT_TIMESTAMP()";
             d.columns.push_back(at);
         },
         1},
        {"dropped column and index, new indexes of every kind",
         [&](TableDesign& d) {
             // ix_note covers placed, so the index leaves the design together with the column.
             std::erase_if(d.columns, [](const ColumnDef& c) { return c.name == "placed"; });
             std::erase_if(d.indexes, [](const IndexDef& i) { return i.name == "ix_note"; });
             // Not nullable, because a spatial index does not accept a nullable column.
             d.columns.push_back(test::freshColumn("geo", "point", false));
             d.indexes.push_back(test::freshIndex(K::unique, "uq_total", {"total", "id"}));
             d.indexes.push_back(test::freshIndex(K::fulltext, "ft_note", {"note"}));
             d.indexes.push_back(test::freshIndex(K::spatial, "sp_geo", {"geo"}));
             // The parts pair up with the columns by position, giving total DESC and note(8). A
             // text column can only be indexed this way with a prefix length.
             d.indexes.push_back(test::freshIndex(K::index, "ix_desc", {"total", "note"},
                                                  {{std::nullopt, true}, {8, false}}));
         },
         1},
        {"index prefix and order changed, primary key widened",
         [&](TableDesign& d) {
             for (auto& i : d.indexes) {
                 // The id stays first: the auto-increment column must lead an index, and
                 // order_lines has a foreign key that references it.
                 if (i.kind == K::primary) i.columns = {"id", "customer_id"};
                 // Turns note(20), placed DESC into note(40) DESC, placed, so the prefix and both
                 // directions change.
                 if (i.name == "ix_note") i.parts = {{40, true}, {}};
             }
         },
         1},
        {"foreign-key rule changed, a new key to another schema",
         [&](TableDesign& d) {
             d.foreignKeys[0].onDelete = "RESTRICT";
             d.foreignKeys[0].onUpdate = "CASCADE";
             ForeignKeyDef k;
             k.name = "fk_orders_crm";
             // Matches audit.order_id in type, and that column is indexed through audit's own
             // foreign keys, as a referenced column must be.
             k.columns = {"id"};
             k.refSchema = crm;
             k.refTable = "audit";
             k.refColumns = {"order_id"};
             k.onDelete = "NO ACTION";
             k.onUpdate = "NO ACTION";
             d.foreignKeys.push_back(k);
         },
         2},
        {"foreign key dropped with its column",
         [&](TableDesign& d) {
             d.foreignKeys.clear();
             // The server keeps the index it made for a foreign key when the key is dropped, so
             // the design has to remove it separately.
             std::erase_if(d.indexes, [](const IndexDef& i) { return i.name == "fk_orders_customer"; });
             std::erase_if(d.columns, [](const ColumnDef& c) { return c.name == "customer_id"; });
         },
         2},
        {"options and name",
         [&](TableDesign& d) {
             d.foreignKeys.clear();
             d.comment = "Orders, renamed";
             d.collation = "utf8mb4_unicode_ci";
             d.name = "orders_2024";
             // An empty collation lets a column take the table's new one instead of holding to
             // what was loaded.
             for (auto& c : d.columns) c.collation.clear();
         },
         2},
        {"engine of a table no key references",
         [&](TableDesign& d) {
             // Aria has no foreign keys, so this case uses Wide, which neither has nor is the
             // target of any.
             d.engine = "Aria";
             d.comment = "wide";
             // Keeps id and c1 to c249 and drops the other 250 columns, all in the same single
             // statement.
             d.columns.resize(250);
         },
         1, "Wide"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case altered. On the first pass there may be nothing to drop,
        // which IF EXISTS allows.
        dropSchemas();
        makeFixture();
        TableDesign loaded = TableDesign::load(*client, shop, c.table);
        TableDesign edited = loaded;
        c.edit(edited);
        auto statements = edited.alterSQL(loaded);
        EXPECT_EQ(statements.size(), c.statements);
        // A failing statement ends the whole test, later cases included, while a wrong count above
        // is only recorded.
        for (auto& s : statements) ASSERT_NO_THROW(run(s)) << s;
        // Loaded under the edited name, because one case renames the table.
        TableDesign reloaded = TableDesign::load(*client, shop, edited.name);
        // The design called is the target and the argument the starting point, so this asks what
        // would still separate the edited design from the table on the server.
        EXPECT_EQ(reloaded.alterSQL(edited), std::vector<std::string>{}) << edited.createSQL() << "\n"
                                                                         << reloaded.createSQL();
    }
}

}  // namespace
}  // namespace quarn
