// Name-case rules against a server that ignores letter case in table and schema names (the
// harness's third MariaDB, lower_case_table_names=1) beside one that keeps it: the schema
// comparison pairs Users with users and changes it in place, and the catalog finds tables and
// schemas under any spelling while keeping the schema name as it was asked for.
#include <gtest/gtest.h>

#include "core/schema/schema_catalog.h"
#include "core/schema/schema_compare.h"
#include "core/schema/schema_snapshot.h"
#include "core/sql/sql.h"
#include "schema/server_suite.h"

namespace quarn {
namespace {

const char* const keeps = "qn_keeps";  // on the server that keeps letter case
// The mixed case is the point: the tests ask with this spelling and compare with the lower-cased
// name that the server stores.
const char* const folds = "Qn_Folds";  // on the one that ignores it (stored as qn_folds)

// Adds a second connection to the suite's own: run() and client reach the server that keeps case,
// onCI() and ciClient the one that folds it. Each server has one scratch schema.
class NameCaseServers : public test::SchemaServerSuite {
  protected:
    // The second client is connected before the base set-up, because dropSchemas uses ciClient
    // without a check and has to find it ready whenever the base class calls it.
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_CI_PORT");
        ciClient = MySQLClient::connect(ci.adminProfile(), ci.adminPassword, std::nullopt);
        SchemaServerSuite::SetUp();
    }
    void TearDown() override {
        SchemaServerSuite::TearDown();
        // GoogleTest runs TearDown even if SetUp ended early, and ciClient is still null if that
        // happened before the connection was made.
        if (ciClient) ciClient->query("DROP DATABASE IF EXISTS " + SQL::ident(folds), 1000);
    }
    void dropSchemas() override {
        run("DROP DATABASE IF EXISTS " + SQL::ident(keeps));
        ciClient->query("DROP DATABASE IF EXISTS " + SQL::ident(folds), 1000);
    }
    void onCI(const std::string& sql) { ciClient->query(sql, 1000); }

    test::MariaDB ci{"QUARN_TEST_MYSQL_CI"};
    std::shared_ptr<MySQLClient> ciClient;
};

TEST_F(NameCaseServers, ComparisonPairsNamesTheTargetTakesForOne) {
    run("CREATE DATABASE " + SQL::ident(keeps));
    // Compared with the table on the other server, this one has a longer name column and an
    // additional email column; the view below has one column more as well. Both pairs therefore
    // need a change.
    run("CREATE TABLE qn_keeps.Users (id INT PRIMARY KEY, name VARCHAR(40), email VARCHAR(80))");
    run("CREATE VIEW qn_keeps.Active_Users AS SELECT id, name FROM qn_keeps.Users");
    onCI("CREATE DATABASE " + SQL::ident(folds));
    onCI("CREATE TABLE Qn_Folds.Users (id INT PRIMARY KEY, name VARCHAR(20))");
    // This row is the witness for the end of the test: a table dropped and created again would
    // have lost it.
    onCI("INSERT INTO Qn_Folds.USERS VALUES (1, 'ann')");
    onCI("CREATE VIEW Qn_Folds.Active_Users AS SELECT id FROM Qn_Folds.Users");

    // The roles matter, since the case rule that decides the pairing is the one of the target
    // server.
    SchemaSnapshot source = SchemaSnapshot::load(*client, keeps);
    SchemaSnapshot target = SchemaSnapshot::load(*ciClient, folds);
    EXPECT_TRUE(target.caseInsensitiveNames);
    ASSERT_EQ(target.tables.size(), 1u);
    EXPECT_EQ(target.tables.begin()->first, "users") << "the server stores it lower-cased";
    EXPECT_EQ(target.views.count("active_users"), 1u);

    auto changes = SchemaCompare::diff(source, target);
    std::vector<std::string> ids;
    // The id has the spelling of the source, Users, although the target stores users.
    for (auto& c : changes) ids.push_back(std::string(rawValue(c.action)) + " " + c.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"alter table:Users", "alter view:Active_Users"}))
        << "never created and dropped";
    // The statements are run in the order of the script, and the first one that throws ends the
    // test.
    for (auto& s : SchemaCompare::script(changes, folds)) ASSERT_NO_THROW(onCI(s)) << s;

    // Both sides are loaded anew, so the check is on what the servers now hold and not on the
    // snapshots from before the change.
    test::expectNothingLeft(
        SchemaCompare::diff(SchemaSnapshot::load(*client, keeps), SchemaSnapshot::load(*ciClient, folds)));
    // The email is NULL because its column was added to a row that existed already.
    EXPECT_EQ(ciClient->query("SELECT id, name, email FROM qn_folds.users", 10).rows,
              (std::vector<QueryResult::Cells>{{"1", "ann", std::nullopt}}))
        << "the row of the table changed in place";
}

TEST_F(NameCaseServers, CatalogFollowsTheServersCaseRule) {
    onCI("CREATE DATABASE " + SQL::ident(folds));
    onCI("CREATE TABLE Qn_Folds.Customers (id INT PRIMARY KEY)");
    onCI(
        "CREATE TABLE Qn_Folds.Orders (id INT PRIMARY KEY, customer_id INT, CONSTRAINT Fk_Customer "
        "FOREIGN KEY (customer_id) REFERENCES Qn_Folds.Customers (id))");

    // Loaded under the mixed-case name, which becomes the current schema for look-ups without one.
    SchemaCatalog catalog = SchemaCatalog::load(*ciClient, folds);
    EXPECT_NE(std::find(catalog.schemas.begin(), catalog.schemas.end(), "qn_folds"), catalog.schemas.end())
        << "the schema list as the server stores it";
    for (const char* spelling : {"Qn_Folds", "qn_folds", "QN_FOLDS"}) {
        SCOPED_TRACE(spelling);
        // Three spellings have to reach the same list, in which the schema keeps the requested
        // spelling while table names come as the server stores them.
        const auto& tables = catalog.tablesIn(std::string(spelling));
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[0].schema, folds) << "as it was asked for";
        EXPECT_EQ(tables[1].id(), "Qn_Folds.orders");
    }
    // No schema is given, so the name is looked up in the current one.
    const TableInfo* orders = catalog.table("ORDERS");
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->name, "orders");
    ASSERT_EQ(orders->foreignKeys.size(), 1u);
    EXPECT_EQ(orders->foreignKeys[0].refTable, "customers");
    // Schema, table and column are matched without regard to case; the column was created as
    // customer_id.
    ASSERT_NE(catalog.foreignKey(folds, "Orders", "CUSTOMER_ID"), nullptr);
    auto refs = catalog.referencing("QN_FOLDS", "Customers");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].table.name, "orders");
}

}  // namespace
}  // namespace quarn
