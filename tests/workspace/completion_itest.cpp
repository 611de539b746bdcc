// Completion against the real MariaDB: every name completion leaves bare parses as a column name,
// every word the generated list says must be quoted is refused bare, and the JOIN clauses, the
// enumeration values and the INSERT template it offers run and give the expected rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "core/workspace/completion_engine.h"
#include "platform/unicode_text.h"
#include "support/harness.h"
#include "support/mariadb.h"

namespace quarn {
namespace {

// Gives each test a connection and an empty schema of its own under a random name, so that runs
// sharing a server do not meet each other's tables. Tests create their tables in it with
// unqualified names, which works because SetUp makes it the current database.
class CompletionServer : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        ConnectionProfile p = db_.profile(db_.adminUser);
        p.name = "completion";
        client_ = MySQLClient::connect(p, db_.adminPassword, std::nullopt);
        schema_ = "quarn_completion_" + UUID::random().lowercased().substr(0, 8);
        client_->query("CREATE DATABASE `" + schema_ + "` CHARACTER SET utf8mb4", 0);
        client_->query("USE `" + schema_ + "`", 0);
        client_->setCurrentDatabase(schema_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped early, and client_ is still null if
        // that happened before the connection was made.
        if (!client_) return;
        // The test's own schema goes first: its tables may hold foreign keys into the other
        // schemas, and the server refuses to drop a table that a remaining key still refers to.
        client_->query("DROP DATABASE IF EXISTS `" + schema_ + "`", 0);
        for (const auto& other : otherSchemas_) client_->query("DROP DATABASE IF EXISTS `" + other + "`", 0);
    }
    // Whether the server accepts the text as a column name.
    bool parsesAsColumn(const std::string& name) {
        // The name is pasted in as it stands, so the caller decides whether it is quoted. An
        // exception from either statement counts as a refusal.
        try {
            client_->query("CREATE TABLE x (" + name + " INT)", 0);
            // Dropped at once, because the next name is tried with the same table name x.
            client_->query("DROP TABLE x", 0);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Returns the first column of the result as text, in row order, so queries that compare
    // several rows need an ORDER BY. A NULL comes back as the word NULL.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& row : client_->query(sql, 1000).rows) out.push_back(row.at(0).value_or("NULL"));
        return out;
    }

    test::MariaDB db_;
    std::shared_ptr<MySQLClient> client_;
    std::string schema_;
    std::vector<std::string> otherSchemas_;
};

// Checks quoting from both sides. Every word from the server, the generated list and reservedSet
// must be accepted in the form quote gives it, which catches a missing quote. The words the list
// marks for this server must then be refused bare, which catches an entry that does not belong
// there.
TEST_F(CompletionServer, QuotingFollowsTheServersKeywords) {
    std::set<std::string> words;
    for (const auto& row : client_->query("SELECT WORD FROM information_schema.KEYWORDS", 10000).rows)
        if (row.at(0)) words.insert(*row.at(0));
    // A short or empty answer would let the loops below pass with little checked.
    ASSERT_GT(words.size(), 600u);

    std::set<std::string> mustQuote;  // what the generated list says the server refuses bare
    std::ifstream in(test::sourceDir() / "tests/fixtures/workspace/reserved-words.txt");
    ASSERT_TRUE(in);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Each entry is a word, a tab and a note of where it is reserved. The note may name
        // several places, so "mariadb" is searched for inside it, while "introducer" has to be the
        // whole note. Words with other notes are still tried through quote but are not expected to
        // fail bare.
        const auto tab = line.find('\t');
        const std::string where = line.substr(tab + 1);
        if (where.find("mariadb") != std::string::npos || where == "introducer")
            mustQuote.insert(line.substr(0, tab));
        words.insert(line.substr(0, tab));
    }
    words.insert(completion::reservedSet().begin(), completion::reservedSet().end());

    int bare = 0, quoted = 0;
    for (const auto& w : words) {
        // The server's keyword table also lists operators such as &&, which are not names. The
        // cast matters because isalpha is undefined for a negative char.
        if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) continue;
        // Both the listed spelling and the lower-case one are tried, since quote has to recognise
        // a reserved word in either. A word that is already lower case is simply counted twice.
        for (const std::string& form : {w, platform::lowercased(w)}) {
            const std::string insert = completion::quote(form);
            if (insert == form)
                ++bare;
            else
                ++quoted;
            EXPECT_TRUE(parsesAsColumn(insert)) << insert;
        }
    }
    int refused = 0;
    for (const auto& w : mustQuote) {
        EXPECT_FALSE(parsesAsColumn(w)) << w << " is accepted bare";
        ++refused;
    }
    std::cout << "inserts checked: " << bare << " bare, " << quoted << " quoted; refused bare: " << refused
              << '\n';
    EXPECT_GT(refused, 280);
}

TEST_F(CompletionServer, OfferedSQLRuns) {
    // The order matters: customers must exist before orders can refer to it, and orders before
    // `group`. C++ halves the backslashes first, so the server reads 'back\\slash', which holds
    // one backslash, and 'two\nlines', which holds a line break. order_items declares no foreign
    // key, so the join to it expected below cannot come from one.
    for (const char* sql : {
             "CREATE TABLE customers (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(100), email "
             "VARCHAR(255))",
             "CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, customer_id INT, "
             "status ENUM('new','paid','it''s shipped','back\\\\slash','two\\nlines'), created_at DATETIME, "
             "`key` INT, "
             "total_x2 INT AS (`key` * 2) VIRTUAL, FOREIGN KEY (customer_id) REFERENCES customers (id))",
             "CREATE TABLE order_items (id INT AUTO_INCREMENT PRIMARY KEY, order_id INT, product_id INT, "
             "quantity INT)",
             "CREATE TABLE products (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(100), price "
             "DECIMAL(10,2))",
             "CREATE TABLE `group` (id INT AUTO_INCREMENT PRIMARY KEY, `order id` INT, "
             "FOREIGN KEY (`order id`) REFERENCES orders (id))",
             "INSERT INTO customers (name, email) VALUES ('Ann', 'a@x'), ('Bob', 'b@x')",
             "INSERT INTO orders (customer_id, status, `key`) VALUES (1, 'paid', 1), (2, 'new', 2), (1, "
             "'it''s shipped', 3), (2, 'back\\\\slash', 4), (2, 'two\\nlines', 5)",
             "INSERT INTO order_items (order_id, product_id, quantity) VALUES (1, 1, 5), (3, 1, 7)",
             "INSERT INTO products (name, price) VALUES ('pen', 1.50)",
         })
        client_->query(sql, 0);
    // Loaded after the tables are created, so that their columns and keys are in the catalog.
    const CompletionEngine engine(SchemaCatalog::load(*client_, schema_));

    // Completes with the cursor at the end of the text. The texts are plain ASCII, so the byte
    // count is also the character count.
    auto items = [&](const std::string& text) {
        return engine.complete(text, static_cast<std::int64_t>(text.size())).items;
    };

    // Every JOIN and LEFT JOIN clause offered after the reference runs; the key's join gives the pairs.
    const std::string base = "SELECT o.id FROM orders o ";
    int clauses = 0;
    for (const auto& item : items(base)) {
        if (item.kind != Completion::Kind::join) continue;
        ++clauses;
        EXPECT_NO_THROW(client_->query(base + item.insert, 1000)) << item.insert;
    }
    // Two declared keys touch orders, its own to customers and the one from `group`, and each can
    // be written as JOIN or LEFT JOIN, which makes four.
    EXPECT_GE(clauses, 4);
    // The customers join has to come first and has to introduce the alias c, which the select list
    // already uses. Order 3 belongs to customer 1, hence "3:Ann".
    EXPECT_EQ(column("SELECT CONCAT(o.id, ':', c.name) FROM orders o JOIN " +
                     items("SELECT * FROM orders o JOIN ").at(0).insert + " ORDER BY o.id"),
              (std::vector<std::string>{"1:Ann", "2:Bob", "3:Ann", "4:Bob", "5:Bob"}));
    const auto fromItems = items("SELECT * FROM orders o JOIN ");
    bool itemsJoin = false;
    // This join is found by its label because its place in the list is not fixed here; the flag
    // makes the test fail if it is never offered. Orders 1 and 3 both exist, so both quantities, 5
    // and 7, come back.
    for (const auto& item : fromItems)
        if (item.label.starts_with("order_items ")) {
            itemsJoin = true;
            EXPECT_EQ(
                column("SELECT oi.quantity FROM orders o JOIN " + item.insert + " ORDER BY oi.quantity"),
                (std::vector<std::string>{"5", "7"}));
        }
    EXPECT_TRUE(itemsJoin);

    // Enumeration values, one with a quote inside, select the rows holding them.
    std::vector<std::string> values;
    for (const auto& item : items("SELECT id FROM orders WHERE status = "))
        if (item.detail == "status value") values.push_back(item.insert);
    // The values keep the order of the ENUM declaration and are complete SQL literals, escaped
    // again for insertion. This is an ASSERT because the queries below index into the list.
    ASSERT_EQ(values, (std::vector<std::string>{"'new'", "'paid'", "'it''s shipped'", "'back\\\\slash'",
                                                "'two\\nlines'"}));
    // A literal escaped wrongly would name a different string and miss its row: the backslash
    // value is held only by order 4, the line break only by order 5 and the quote only by order 3.
    EXPECT_EQ(column("SELECT id FROM orders WHERE status = " + values[3]), (std::vector<std::string>{"4"}));
    EXPECT_EQ(column("SELECT id FROM orders WHERE status = " + values[4]), (std::vector<std::string>{"5"}));
    EXPECT_EQ(column("SELECT id FROM orders WHERE status = " + values[2]), (std::vector<std::string>{"3"}));
    EXPECT_EQ(
        column("SELECT id FROM orders WHERE status IN (" + values[0] + ", " + values[1] + ") ORDER BY id"),
        (std::vector<std::string>{"1", "2"}));

    // The INSERT template leaves out the auto-increment and generated columns and quotes `key`.
    const auto insert = items("INSERT INTO orders ").at(0);
    EXPECT_EQ(insert.insert, "(customer_id, status, created_at, `key`) VALUES (");
    // The template stops after the opening bracket, so the test adds the four values in column
    // order and closes it. The key value 21 makes the generated column 42, which gives "2paid42"
    // below.
    client_->query("INSERT INTO orders " + insert.insert + "2, 'paid', NULL, 21)", 0);
    EXPECT_EQ(column("SELECT CONCAT(customer_id, status, total_x2) FROM orders WHERE `key` = 21"),
              (std::vector<std::string>{"2paid42"}));

    // A reserved table and a spaced column are quoted wherever they are inserted.
    const auto group = items("SELECT * FROM `group` g JOIN ");
    ASSERT_FALSE(group.empty());
    // The key belongs to `group`, so the join runs from its column to the id of orders. The alias
    // g typed in the text is used instead of the table name.
    EXPECT_EQ(group[0].insert, "orders o ON o.id = g.`order id`");
    // Here orders has no alias, so the condition uses its full name, and `group` is given the
    // alias g. It is second in the list, after the customers join.
    EXPECT_EQ(items("SELECT * FROM orders JOIN ").at(1).insert, "`group` g ON g.`order id` = orders.id");
    for (const auto& item : group) {
        if (item.kind != Completion::Kind::join) continue;
        EXPECT_NO_THROW(client_->query("SELECT * FROM `group` g JOIN " + item.insert, 10)) << item.insert;
    }
    const auto groupInsert = items("INSERT INTO `group` ").at(0);
    EXPECT_EQ(groupInsert.insert, "(`order id`) VALUES (");
    // The value 1 must be the id of an existing order, or the foreign key would reject the row.
    client_->query("INSERT INTO `group` " + groupInsert.insert + "1)", 0);
}

// A key to a table of another schema gives a join that names that schema: a bare name would be
// looked up in the current one.
TEST_F(CompletionServer, JoinToAnotherSchemaNamesIt) {
    const std::string other = schema_ + "_acc";
    // Recorded before the schema is created, so TearDown also drops it when a later statement
    // fails; IF EXISTS covers the case where it was never made.
    otherSchemas_.push_back(other);
    for (const std::string& sql : {
             "CREATE DATABASE `" + other + "`",
             "CREATE TABLE `" + other + "`.accounts (id INT PRIMARY KEY, owner VARCHAR(20))",
             "CREATE TABLE users (id INT PRIMARY KEY, account_id INT, FOREIGN KEY (account_id) REFERENCES `" +
                 other + "`.accounts (id))",
             "INSERT INTO `" + other + "`.accounts VALUES (7, 'ann')",
             std::string("INSERT INTO users VALUES (1, 7)"),
         })
        client_->query(sql, 0);
    SchemaCatalog catalog = SchemaCatalog::load(*client_, schema_);
    // The other schema's tables are added by a call of their own, made before the engine is built
    // from the catalog.
    catalog.loadTables(*client_, other);
    const CompletionEngine engine(catalog);
    auto items = [&](const std::string& text) {
        return engine.complete(text, static_cast<std::int64_t>(text.size())).items;
    };

    const auto joins = items("SELECT * FROM users u JOIN ");
    ASSERT_FALSE(joins.empty());
    EXPECT_EQ(joins[0].label, "accounts a ON a.id = u.account_id");
    // The label shows the bare table name, but the current schema has no accounts table, so this
    // query works only if the inserted text names the other schema.
    EXPECT_EQ(column("SELECT a.owner FROM users u JOIN " + joins[0].insert),
              (std::vector<std::string>{"ann"}));
    int clauses = 0;
    for (const auto& item : items("SELECT u.id FROM users u ")) {
        if (item.kind != Completion::Kind::join) continue;
        ++clauses;
        // User 1 points to account 7, which exists, so an inner and a left join both return that
        // one row.
        EXPECT_EQ(column("SELECT u.id FROM users u " + item.insert), (std::vector<std::string>{"1"}))
            << item.insert;
    }
    EXPECT_EQ(clauses, 2);  // JOIN and LEFT JOIN
}

// After the table of an INSERT or REPLACE the server takes a column list, VALUES or a query, never
// a join: none is offered there, while the statement's SELECT still gets its joins.
TEST_F(CompletionServer, NoJoinAfterTheTableOfAnInsert) {
    for (const char* sql : {
             "CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))",
             "CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, customer_id INT, "
             "FOREIGN KEY (customer_id) REFERENCES customers (id))",
             "INSERT INTO customers VALUES (1, 'ann')",
         })
        client_->query(sql, 0);
    const CompletionEngine engine(SchemaCatalog::load(*client_, schema_));
    // Confirms on the server the rule the rest of the test relies on: a join straight after the
    // INSERT table is an error.
    EXPECT_THROW(
        client_->query("INSERT INTO orders JOIN customers c ON c.id = orders.customer_id (customer_id) "
                       "VALUES (1)",
                       0),
        std::exception);
    for (const std::string base : {"INSERT INTO orders ", "REPLACE INTO orders ", "insert into orders "}) {
        const auto items = engine.complete(base, static_cast<std::int64_t>(base.size())).items;
        // Without this an empty list would satisfy the loop below. Something must be offered here,
        // only not a join.
        ASSERT_FALSE(items.empty()) << base;
        for (const auto& item : items) EXPECT_NE(item.kind, Completion::Kind::join) << base << item.insert;
    }
    const std::string insert = "INSERT INTO orders ";
    const auto insertItems = engine.complete(insert, static_cast<std::int64_t>(insert.size())).items;
    ASSERT_EQ(insertItems.at(0).insert, "(customer_id) VALUES (");
    client_->query(insert + insertItems[0].insert + "1)", 0);
    const std::string select = "INSERT INTO orders (customer_id) SELECT c.id FROM customers c ";
    const auto items = engine.complete(select, static_cast<std::int64_t>(select.size())).items;
    // The key is followed backwards: orders holds it, while customers is the table in the FROM
    // clause.
    const auto join = std::find_if(items.begin(), items.end(), [](const Completion& c) {
        return c.kind == Completion::Kind::join && c.insert == "JOIN orders o ON o.customer_id = c.id";
    });
    ASSERT_NE(join, items.end());
    client_->query(select + join->insert, 0);
    // The first insert adds one order for customer 1. The second joins that customer to that
    // single order and so inserts one more, which makes 2.
    EXPECT_EQ(column("SELECT COUNT(*) FROM orders"), (std::vector<std::string>{"2"}));
}

// JOIN clauses are offered after a table only where the server takes a JOIN, and then refer only to
// tables of that query: every one offered runs, and none is offered where a JOIN is a syntax error.
TEST_F(CompletionServer, JoinsAfterATableOnlyWhereTheServerTakesThem) {
    for (const char* sql : {
             "CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))",
             "CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, customer_id INT, "
             "FOREIGN KEY (customer_id) REFERENCES customers (id))",
             "INSERT INTO customers VALUES (1, 'ann')",
             "INSERT INTO orders (customer_id) VALUES (1)",
         })
        client_->query(sql, 0);
    const CompletionEngine engine(SchemaCatalog::load(*client_, schema_));
    struct Case {
        std::string text;
        bool joins;
    };
    // DELETE appears on both sides: the form that names its target before FROM takes joins, the
    // single-table form does not.
    const Case cases[] = {
        {"INSERT INTO orders (customer_id) SELECT customers.id FROM customers ", true},
        {"REPLACE INTO orders (customer_id) SELECT c.id FROM customers c ", true},
        {"DELETE o FROM orders o ", true},
        {"DELETE FROM orders ", false},
        {"DELETE LOW_PRIORITY QUICK FROM orders ", false},
        {"ALTER TABLE orders ", false},
        {"TRUNCATE TABLE orders ", false},
        {"DESCRIBE orders ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> joins;
        for (const auto& item : engine.complete(c.text, static_cast<std::int64_t>(c.text.size())).items)
            if (item.kind == Completion::Kind::join) joins.push_back(item.insert);
        EXPECT_EQ(!joins.empty(), c.joins) << ::testing::PrintToString(joins);
        for (const auto& join : joins) {
            // A DELETE that would remove the rows is rolled back; the statement must run.
            client_->query("START TRANSACTION", 0);
            EXPECT_NO_THROW(client_->query(c.text + join, 0)) << join;
            // Reached even when the statement failed, since EXPECT_NO_THROW records the failure
            // and goes on. Each clause therefore starts from the same one customer and one order.
            client_->query("ROLLBACK", 0);
        }
    }
}

}  // namespace
}  // namespace quarn
