// Plan trees from recorded MariaDB and MySQL 8 plans and from small hand-made ones, the numbers they
// accept, and the index advice drawn from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "core/storage/quarn_error.h"
#include "support/harness.h"
#include "workspace/plan_fixture.h"

namespace quarn {
namespace {

using test::readFile;

// Row counts are written in the user's locale; the tests read them in the POSIX one.
class PlanTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("LC_ALL", "C", 1); }
};

// The defaults suit tests of the tree. Advice also needs the SQL text, because a plan names tables
// by alias and the real names are looked up in the statement. The default schema is the one the
// recorded plans were made in.
QueryPlan plan(const std::string& json, const std::string& sql = "", const std::string& schema = "shop",
               const SchemaCatalog* catalog = nullptr) {
    return PlanAnalyzer::analyze(json, sql, schema, catalog);
}

// Returns the first match, or null when there is none. The pointer leads into the tree, so the
// plan must outlive it. A table's title is its alias where the query gives one.
const PlanNode* find(const PlanNode& root, const std::string& title) {
    for (const PlanNode* n : root.flattened())
        if (n->title == title) return n;
    return nullptr;
}

// Ids are post-order from 1: every parent above its descendants, the root equal to the count.
void expectPostOrder(const PlanNode& root) {
    const auto all = root.flattened();
    // flattened includes the node it is called on, so a root with two leaves has three entries and
    // the id 3.
    EXPECT_EQ(root.id, static_cast<int>(all.size()));
    std::set<int> ids;
    for (const PlanNode* n : all) {
        ids.insert(n->id);
        // Compares each node with everything below it, not just with its direct children. The cost
        // grows with the depth of the tree, which is fine for the small recorded plans.
        for (const PlanNode* d : n->flattened())
            if (d != n) {
                EXPECT_GT(n->id, d->id) << n->title;
            }
    }
    // The set drops repeats, so equal sizes mean that no id was given twice.
    EXPECT_EQ(ids.size(), all.size());
}

TEST_F(PlanTest, EveryRecordedMariaDBPlanIsACompleteTree) {
    const auto cases = test::mariadbPlanCases();
    // Guards against an empty case list, which would make the loop pass without reading a plan.
    ASSERT_GE(cases.size(), 26u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryPlan p = plan(readFile(test::planFixtures() / "mariadb" / (c.name + ".json")), c.sql);
        // A recorded plan never changes, so here the order of the tables is checked too, not just
        // which ones there are.
        EXPECT_EQ(test::tableTitles(p.root), c.tables);
        EXPECT_FALSE(p.totalCost) << "MariaDB gives no cost";
        for (const PlanNode* n : p.root.flattened()) {
            if (n->kind != PlanNode::Kind::table) continue;
            EXPECT_NE(n->title, "?");
            // Stops the test when the access type is missing, because the next check dereferences
            // it.
            ASSERT_TRUE(n->accessType);
            EXPECT_FALSE(n->accessType->empty()) << n->title;
            EXPECT_TRUE(n->rowsExamined) << n->title;
            EXPECT_FALSE(n->cost);
        }
        expectPostOrder(p.root);
    }
}

// Sorting, grouping and window wrappers in the JSON become nodes of their own or warnings on a
// node. The cases pin down which: DISTINCT leaves a warning on the query, while a sort gets a step
// that carries its own warnings.
TEST_F(PlanTest, MariaDBWrappersBecomeSteps) {
    struct Case {
        const char* name;
        const char* path;  // titles from the root down to the first table, "/" between
        std::vector<std::string> rootWarnings;
        std::string detail;
    };
    const Case cases[] = {
        {"sort_join", "Query/Sort/c", {}, ""},
        {"group_by", "Query/Sort/orders", {}, ""},
        {"distinct", "Query/orders", {"Query: builds a temporary table"}, ""},
        {"derived", "Query/<derived2>/Derived table/orders", {}, ""},
        {"dependent_subquery", "Query/o", {}, ""},
        {"window", "Query/Window functions/orders", {}, ""},
        {"not_in_materialization", "Query/customers", {}, ""},
        {"read_sorted_file", "Query/Sort/orders", {}, ""},
        {"duplicate_weedout", "Query/customers", {}, ""},
        {"union", "Union/Union part/customers", {}, ""},
        {"no_tables", "Query", {}, "No tables used"},
        {"impossible_where", "Query", {}, "Impossible WHERE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryPlan p =
            plan(readFile(test::planFixtures() / "mariadb" / (std::string(c.name) + ".json")));
        std::string path;
        // Descends through first children until it reaches a leaf. Whatever hangs further to the
        // right is not in the path, so dependent_subquery reads Query/o although the query has a
        // second child.
        const PlanNode* n = &p.root;
        while (true) {
            path += (path.empty() ? "" : "/") + n->title;
            if (n->kind == PlanNode::Kind::table && n->children.empty()) break;
            if (n->children.empty()) break;
            n = &n->children.front();
        }
        EXPECT_EQ(path, c.path);
        // Looks at the root's own warnings and not those of the whole plan. sort_join therefore
        // expects none here, and its sort is checked separately below.
        EXPECT_EQ(p.root.warnings, c.rootWarnings);
        EXPECT_EQ(p.root.detail, c.detail);
    }
    const QueryPlan sort = plan(readFile(test::planFixtures() / "mariadb/sort_join.json"));
    // The temporary table feeds the sort, so the warning belongs to the Sort step and not to the
    // query. The filesort warning comes first.
    EXPECT_EQ(sort.root.children.at(0).warnings,
              (std::vector<std::string>{"Sort: sorts rows outside an index (filesort)",
                                        "Sort: builds a temporary table"}));
    const QueryPlan window = plan(readFile(test::planFixtures() / "mariadb/window.json"));
    EXPECT_EQ(window.root.children.at(0).warnings,
              (std::vector<std::string>{"Window functions: sorts rows outside an index (filesort)",
                                        "Window functions: builds a temporary table"}));
    // Subqueries come after the block's tables, under their strategy wrapper.
    const QueryPlan dep = plan(readFile(test::planFixtures() / "mariadb/dependent_subquery.json"));
    ASSERT_EQ(dep.root.children.size(), 2u);
    EXPECT_EQ(dep.root.children[1].title, "Subquery");
    // The detail pairs the key with the value it is looked up by, here a column of the outer
    // query's table o, which is what makes the subquery dependent.
    EXPECT_EQ(dep.root.children[1].children.at(0).detail, "Index lookup on customer_id = shop.o.customer_id");
    // A buffered join keeps the join condition on its table.
    const QueryPlan bnl = plan(readFile(test::planFixtures() / "mariadb/block_nl_join.json"));
    // The condition is kept as the server wrote it, including the trigcond wrapper and the
    // backticks.
    EXPECT_EQ(find(bnl.root, "o")->condition, "trigcond(o.total = c.`id`)");
    const QueryPlan full = plan(readFile(test::planFixtures() / "mariadb/full_scan.json"));
    const PlanNode* scan = find(full.root, "o");
    EXPECT_EQ(scan->detail, "Full table scan");
    // 20280 rows is above the 1000 at which a full scan earns a warning, and the same count
    // appears in its text.
    EXPECT_EQ(scan->rowsExamined, 20280);
    EXPECT_EQ(scan->filtered, 100);
    EXPECT_EQ(scan->warnings, std::vector<std::string>{"Full scan of o: reads 20280 rows each time"});
}

// One table for each access type, in a single join. A type without wording of its own, such as
// unique_subquery, is shown by its raw name, and a table with an empty type is described as Table.
TEST_F(PlanTest, MySQLPlansOnePerAccessType) {
    const QueryPlan p = plan(readFile(test::planFixtures() / "mysql8/access_types.json"));
    struct Case {
        const char* title;
        const char* detail;
        std::optional<std::string> access;
    };
    const Case cases[] = {
        {"one", "Single row (constant)", "system"},
        {"k", "Single row (constant)", "const"},
        {"r", "Range scan on PRIMARY", "range"},
        {"e", "Index lookup on PRIMARY = shop.r.customer_id, const", "eq_ref"},
        {"x", "Full index scan on customer_id", "index"},
        {"f", "Full-text search on ft", "fulltext"},
        {"m", "Index merge", "index_merge"},
        {"u", "unique_subquery", "unique_subquery"},
        {"w", "Table", ""},
    };
    // Checked first because the loop indexes the children by case number.
    ASSERT_EQ(p.root.children.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].title);
        const PlanNode& n = p.root.children[i];
        EXPECT_EQ(n.title, cases[i].title);
        EXPECT_EQ(n.detail, cases[i].detail);
        EXPECT_EQ(n.accessType, cases[i].access);
        // The tables are leaves, so post-order numbers them 1 to 9 in plan order and leaves 10 for
        // the root.
        EXPECT_EQ(n.id, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(p.totalCost, 12.5);
    EXPECT_EQ(p.root.id, 10);
    EXPECT_EQ(p.root.children[1].cost, 0.1);
    // A table without cost figures has no cost at all, which is different from a cost of zero.
    EXPECT_FALSE(p.root.children[0].cost);
    // This is the one table of type index. A scan of a whole index gets its own wording, which
    // names the index as well as the table.
    EXPECT_EQ(p.root.children[4].warnings,
              std::vector<std::string>{"Scans the whole customer_id index of x"});

    const QueryPlan js = plan(readFile(test::planFixtures() / "mysql8/join_sort.json"));
    // The plan's total and the cost of the sort step are separate figures: 4125.6 for the whole
    // query, 2000 for the Sort node.
    EXPECT_EQ(js.totalCost, 4125.6);
    const PlanNode& sort = js.root.children.at(0);
    EXPECT_EQ(sort.title, "Sort");
    EXPECT_EQ(sort.cost, 2000);
    EXPECT_EQ(sort.warnings, (std::vector<std::string>{"Sort: sorts rows outside an index (filesort)",
                                                       "Sort: builds a temporary table"}));
    EXPECT_EQ(sort.children.at(0).rowsProduced, 300);
    EXPECT_EQ(sort.children.at(0).filtered, 10);
    EXPECT_EQ(sort.children.at(0).cost, 306);
    // The plan's warnings are gathered from the top down, so those of the Sort come before the one
    // of the table beneath it.
    EXPECT_EQ(js.warnings(), (std::vector<std::string>{"Sort: sorts rows outside an index (filesort)",
                                                       "Sort: builds a temporary table",
                                                       "Full scan of c: reads 3000 rows each time"}));

    const QueryPlan u = plan(readFile(test::planFixtures() / "mysql8/union_subquery.json"));
    EXPECT_EQ(u.root.title, "Union");
    EXPECT_EQ(u.root.kind, PlanNode::Kind::query);
    ASSERT_EQ(u.root.children.size(), 2u);
    // The path runs from the union part to its table and from there to the subquery, which hangs
    // below that table.
    EXPECT_EQ(u.root.children[0].children.at(0).children.at(0).title, "Subquery");
    EXPECT_EQ(u.root.children[1].detail, "No tables used");
    // A union has no overall cost in this plan, and the total stays empty.
    EXPECT_FALSE(u.totalCost);
}

TEST_F(PlanTest, HandMadePlans) {
    struct Case {
        const char* name;
        const char* json;
        std::string firstDetail;
        std::vector<std::string> warnings;
    };
    // The limits are inclusive: a full scan warns from 1000 rows and an index scan from 10000, so
    // 999 and 9999 stay silent. A scan without a row count gives no warning. 1e21 does not fit a
    // 64-bit integer, so its text must be made without converting it to one.
    const Case cases[] = {
        {"full scan below the threshold",
         R"({"query_block":{"table":{"table_name":"t","access_type":"ALL","rows_examined_per_scan":999}}})",
         "Full table scan",
         {}},
        {"full scan at the threshold",
         R"({"query_block":{"table":{"table_name":"t","access_type":"ALL","rows_examined_per_scan":1000}}})",
         "Full table scan",
         {"Full scan of t: reads 1000 rows each time"}},
        {"index scan without a key",
         R"({"query_block":{"table":{"table_name":"t","access_type":"index","rows_examined_per_scan":10000}}})",
         "Full index scan on ?",
         {"Scans the whole  index of t"}},
        {"index scan below its threshold",
         R"({"query_block":{"table":{"table_name":"t","access_type":"index","key":"k","rows_examined_per_scan":9999}}})",
         "Full index scan on k",
         {}},
        {"ref without a list",
         R"({"query_block":{"table":{"table_name":"t","access_type":"ref","key":"k"}}})",
         "Index lookup on k",
         {}},
        {"missing table name", R"({"query_block":{"table":{"access_type":"ALL"}}})", "Full table scan", {}},
        {"huge estimate still gives a text",
         R"({"query_block":{"table":{"table_name":"t","access_type":"ALL","rows_examined_per_scan":1e21}}})",
         "Full table scan",
         {"Full scan of t: reads 1e+21 rows each time"}},
        {"filesort on a union names the query",
         R"({"query_block":{"using_filesort":true,"union_result":{"query_specifications":[{"query_block":{"message":"m"}}]}}})",
         "m",
         {"Query: sorts rows outside an index (filesort)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryPlan p = plan(c.json);
        // Every case has at least one child, and the next line reads the first.
        ASSERT_FALSE(p.root.children.empty());
        EXPECT_EQ(p.root.children[0].detail, c.firstDetail);
        EXPECT_EQ(p.warnings(), c.warnings);
        // The text is kept exactly as received, not written out again from the parsed form.
        EXPECT_EQ(p.rawJSON, c.json);
    }
    // Without a query_cost the root node shows the sort cost, but the plan's total stays empty,
    // because a sort is just part of the work. The figure arrives as a quoted string and is still
    // read as a number.
    const QueryPlan fallback = plan(R"({"query_block":{"cost_info":{"sort_cost":"3.5"},"message":"x"}})");
    EXPECT_EQ(fallback.root.cost, 3.5);
    EXPECT_FALSE(fallback.totalCost);
    const QueryPlan derived = plan(
        R"({"query_block":{"table":{"table_name":"d","materialized_from_subquery":{"query_block":{"message":"a"}},
        "attached_subqueries":[{"query_block":{"message":"b"}}]}}})");
    const auto& kids = derived.root.children.at(0).children;
    // The subquery that fills the table comes before those attached to it. An inner query block
    // does not add a node of its own: Derived table is 1, Subquery 2, the table d 3 and the root
    // 4.
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].title, "Derived table");
    EXPECT_EQ(kids[1].title, "Subquery");
    EXPECT_EQ(derived.root.id, 4);
}

TEST_F(PlanTest, VeryDeepPlansAreCutOffNotFailed) {
    std::string json = R"({"message":"bottom"})";
    // Builds the plan from the inside out. Each round adds a table and the derived table under it,
    // so 2000 rounds would make a tree about 4000 levels deep if nothing stopped it.
    for (int i = 0; i < 2000; ++i)
        json =
            R"({"query_block":{"table":{"table_name":"t","access_type":"ALL","materialized":)" + json + "}}}";
    const QueryPlan p = plan(json);
    const auto nodes = p.root.flattened();
    // Ids must be given to the nodes that are kept, so the root still equals their count after the
    // cut.
    EXPECT_EQ(p.root.id, static_cast<int>(nodes.size()));
    // The two bounds leave room to move the depth limit while still proving that the tree was cut
    // and that a good part of it survived.
    EXPECT_LT(nodes.size(), 1000u);
    EXPECT_GT(nodes.size(), 100u);
}

// Past the depth the tree shows, the deepest node shown names the tables below it and carries their
// warnings: nothing is dropped unsaid.
TEST_F(PlanTest, StepsBelowTheShownDepthAreNamed) {
    // The scan that matters sits at the very bottom. It has 5000 rows and would earn a warning,
    // while the d tables around it give no row count and earn none.
    std::string json = R"({"query_block":{"table":{"table_name":"orders","access_type":"ALL","rows":5000}}})";
    for (int i = 0; i < 300; ++i)
        json =
            R"({"query_block":{"table":{"table_name":"d","access_type":"ALL","materialized":)" + json + "}}}";
    const QueryPlan p = plan(json);
    const auto nodes = p.root.flattened();
    EXPECT_EQ(p.root.id, static_cast<int>(nodes.size()));
    const auto warnings = p.warnings();
    ASSERT_GE(warnings.size(), 2u);
    // 300 tables d and one orders make 301. Each layer takes two levels, so 400 levels show 200
    // tables and leave 101 below. The message names the first 20 and counts the other 81, orders
    // among them.
    EXPECT_EQ(
        warnings[warnings.size() - 2],
        "Derived table: steps nested more than 400 levels deep are not shown; they read 101 tables: d, d, "
        "d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d and 81 more");
    // The warning of a table that is not shown moves up to the deepest node that is, after the
    // note about the cut.
    EXPECT_EQ(warnings.back(), "Full scan of orders: reads 5000 rows each time");
    // orders appears in a warning but not as a node, which shows that the cut fell above it.
    for (const PlanNode* n : nodes) EXPECT_NE(n->title, "orders");
}

TEST_F(PlanTest, Refusals) {
    EXPECT_THROW(plan("not json"), nlohmann::json::parse_error);
    // A bare number is valid JSON, yet it is refused with the same parser error as broken text.
    EXPECT_THROW(plan("42"), nlohmann::json::parse_error);
    // An array or an object gets past that first check, but the top level must be an object whose
    // query_block is itself an object. An array is refused even when its element holds a block.
    for (const char* noBlock : {"[]", "{}", R"({"query_block":1})", R"([{"query_block":{}}])"}) {
        try {
            plan(noBlock);
            // Reached when nothing was thrown. An exception of another type leaves the loop and
            // fails the test.
            ADD_FAILURE() << noBlock;
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
            EXPECT_STREQ(e.what(),
                         "This server didn't return a JSON plan (EXPLAIN FORMAT=JSON needs MySQL 5.6+).");
        }
    }
}

// The accepted form is digits with an optional point and exponent, over the whole text. The C
// library's strtod would also take leading spaces, signs, hexadecimal, inf and nan, all of which
// are refused here. 1e400 has the right form but is too large for a double.
TEST_F(PlanTest, NumbersAreReadStrictly) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12.50", 12.5},
        {"0", 0},
        {"1e3", 1000},
        {".5", 0.5},
        {"5.", 5},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x1p70", std::nullopt},
        {"1e400", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PlanAnalyzer::number(c.text), c.expected) << c.text;
    // Booleans, negative and overflowing numbers in the JSON itself are not numbers either.
    const QueryPlan p = plan(R"({"query_block":{"cost_info":{"query_cost":true},"nested_loop":[
        {"table":{"table_name":"a","rows_examined_per_scan":true,"filtered":-5}},
        {"table":{"table_name":"b","rows_examined_per_scan":"0x1p70","cost_info":{"read_cost":"1e400","eval_cost":-3}}}]}})");
    EXPECT_FALSE(p.totalCost);
    ASSERT_EQ(p.root.children.size(), 2u);
    for (const PlanNode& n : p.root.children) {
        SCOPED_TRACE(n.title);
        EXPECT_FALSE(n.rowsExamined);
        EXPECT_FALSE(n.filtered);
        EXPECT_FALSE(n.cost);
    }
    // A number too large for a double is the parser's refusal.
    EXPECT_THROW(plan(R"({"query_block":{"table":{"table_name":"c","rows_examined_per_scan":1e400}}})"),
                 nlohmann::json::exception);
}

// ---- advice ----

TEST_F(PlanTest, AliasMap) {
    // A table is entered under its alias and under its own name, both leading to the same target,
    // since a condition may use either. A name without a schema takes the one passed in, and a
    // written schema wins over it.
    const auto m = PlanAnalyzer::aliasMap(
        "SELECT * FROM db.orders o JOIN customers AS c ON c.id = o.cid, `a``b` WHERE 1", "s");
    using T = PlanAnalyzer::AliasTarget;
    EXPECT_EQ(m.at("o"), (T{"db", "orders"}));
    EXPECT_EQ(m.at("orders"), (T{"db", "orders"}));
    EXPECT_EQ(m.at("c"), (T{"s", "customers"}));
    EXPECT_EQ(m.at("customers"), (T{"s", "customers"}));
    const auto w = PlanAnalyzer::aliasMap("SELECT * FROM t WHERE x = 1", "s");
    // WHERE directly after a table name is a keyword and not its alias, so t has one entry.
    EXPECT_EQ(w.size(), 1u);
    EXPECT_EQ(w.at("t"), (T{"s", "t"}));
    const auto q = PlanAnalyzer::aliasMap("SELECT * FROM `a``b` x, (SELECT 1) d", "");
    // Doubled backticks inside a quoted name are read as one. The derived table d has no table
    // behind it and adds no entry, which leaves two.
    EXPECT_EQ(q.at("x"), (T{"", "a`b"}));
    EXPECT_EQ(q.at("a`b"), (T{"", "a`b"}));
    EXPECT_EQ(q.size(), 2u);
    // Tables after STRAIGHT_JOIN and first in a parenthesised join are mapped like any other; a
    // STRAIGHT_JOIN that modifies a SELECT opens no table list.
    struct Case {
        const char* sql;
        std::map<std::string, T> expected;
    };
    const Case joins[] = {
        {"SELECT * FROM a STRAIGHT_JOIN db.orders o ON o.x = a.x",
         {{"a", {"s", "a"}}, {"o", {"db", "orders"}}, {"orders", {"db", "orders"}}}},
        {"SELECT * FROM (a JOIN orders o ON o.x = a.x) WHERE o.status = 'sent'",
         {{"a", {"s", "a"}}, {"o", {"s", "orders"}}, {"orders", {"s", "orders"}}}},
        {"SELECT * FROM b, ((a x STRAIGHT_JOIN c))",
         {{"a", {"s", "a"}}, {"b", {"s", "b"}}, {"c", {"s", "c"}}, {"x", {"s", "a"}}}},
        {"SELECT STRAIGHT_JOIN v FROM t", {{"t", {"s", "t"}}}},
        {"SELECT DISTINCT STRAIGHT_JOIN v FROM ((SELECT 1) d)", {}},
        {"SELECT * FROM (WITH w AS (SELECT 1) SELECT * FROM w) d", {{"w", {"s", "w"}}}},
    };
    for (const auto& c : joins) EXPECT_EQ(PlanAnalyzer::aliasMap(c.sql, "s"), c.expected) << c.sql;
}

// Sorts the columns of a condition by what an index can do with them. Equality covers =, <=>, IN
// and IS NULL; a range covers comparisons, BETWEEN and LIKE with a fixed start. A pattern such as
// '%x' has no start to look up, and <> or IS NOT NULL adds nothing.
TEST_F(PlanTest, FilteredColumns) {
    struct Case {
        const char* name;
        const char* condition;
        std::vector<std::string> equal, range;
    };
    // A column under both kinds counts as equal and is left out of the ranges. Aliases match whole
    // and in any case, so O is o but oo is not. Text inside quotes is a value: 'o.total > 5' adds
    // no column.
    const Case cases[] = {
        {"mysql equal and range", "((`db`.`o`.`a` = 1) and (`db`.`o`.`b` > 2))", {"a"}, {"b"}},
        {"both on one column", "((`db`.`o`.`a` = 1) and (`db`.`o`.`a` > 2))", {"a"}, {}},
        {"not equal adds nothing", "(`db`.`o`.`a` <> 1)", {}, {}},
        {"like with a leading wildcard", "(`db`.`o`.`a` like '%x')", {}, {}},
        {"like with a prefix", "(`db`.`o`.`a` like 'x%')", {}, {"a"}},
        {"operators in any case",
         "(`db`.`O`.`a` BETWEEN 1 AND 2) and (`db`.`o`.`b` IS NULL) and (`db`.`o`.`c` In (1))",
         {"b", "c"},
         {"a"}},
        {"other alias", "(`db`.`p`.`a` = 1)", {}, {}},
        {"null-safe equal", "(`db`.`o`.`a` <=> 1)", {"a"}, {}},
        {"mariadb bare", "o.total > 100 and o.`status` = 'open'", {"status"}, {"total"}},
        {"mariadb qualified", "shop.o.total >= 5", {}, {"total"}},
        {"inside a quoted value", "o.name = 'o.total > 5'", {"name"}, {}},
        {"a longer alias is not this one", "oo.a = 1 and xo.b = 2", {}, {}},
        {"is not null", "o.a is not null", {}, {}},
        {"in without a boundary", "o.a inx", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = PlanAnalyzer::filteredColumns(c.condition, "o");
        EXPECT_EQ(f.equal, c.equal);
        EXPECT_EQ(f.range, c.range);
    }
}

// Makes one table element for a nested_loop list. Callers join several with commas, so the result
// must stay a bare object without brackets around it.
std::string scan(const std::string& alias, const std::string& condition, double rows,
                 const std::string& access = "ALL") {
    // The JSON library turns a list of name and value pairs into an object, and dump escapes the
    // condition, which may hold any quotes.
    return nlohmann::json{{"table",
                           {{"table_name", alias},
                            {"access_type", access},
                            {"rows_examined_per_scan", rows},
                            {"attached_condition", condition}}}}
        .dump();
}

TEST_F(PlanTest, AdviceFromPlans) {
    struct Case {
        const char* name;
        std::string elements;
        std::string sql;
        std::string schema;
        std::vector<std::string> statements;
    };
    // Advice needs at least 1000 rows and a full table or full index scan; a range scan already
    // uses an index. The index takes at most three columns with equalities first, so d > 1 is left
    // out although it is written first. Two nodes that lead to the same statement give it once,
    // and a derived table has no real table to index.
    const Case cases[] = {
        {"below the threshold", scan("o", "(`s`.`o`.`a` = 1)", 999), "SELECT * FROM orders o", "s", {}},
        {"at the threshold",
         scan("o", "(`s`.`o`.`a` = 1)", 1000),
         "SELECT * FROM orders o",
         "s",
         {"CREATE INDEX `idx_orders_a` ON `s`.`orders` (`a`)"}},
        {"index access",
         scan("o", "(`s`.`o`.`a` = 1)", 1000, "index"),
         "SELECT * FROM orders o",
         "s",
         {"CREATE INDEX `idx_orders_a` ON `s`.`orders` (`a`)"}},
        {"range access earns none",
         scan("o", "(`s`.`o`.`a` = 1)", 5000, "range"),
         "SELECT * FROM orders o",
         "s",
         {}},
        {"four columns, equal first",
         scan("o", "(`s`.`o`.`d` > 1) and (`s`.`o`.`a` = 1) and (`s`.`o`.`b` = 1) and (`s`.`o`.`c` = 1)",
              5000),
         "SELECT * FROM orders o",
         "s",
         {"CREATE INDEX `idx_orders_a_b_c` ON `s`.`orders` (`a`, `b`, `c`)"}},
        {"two nodes, one statement",
         scan("o", "o.a = 1", 5000) + "," + scan("orders", "orders.a = 2", 5000),
         "SELECT * FROM orders o WHERE o.a IN (SELECT a FROM orders)",
         "",
         {"CREATE INDEX `idx_orders_a` ON `orders` (`a`)"}},
        {"unknown alias", scan("<derived2>", "x.a = 1", 5000), "SELECT * FROM (SELECT 1 a) x", "s", {}},
        {"quoted names",
         scan("t", "t.`we``ird` = 1", 5000),
         "SELECT * FROM `sch``x`.`ta``b` t",
         "",
         {"CREATE INDEX `idx_ta``b_we``ird` ON `sch``x`.`ta``b` (`we``ird`)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The elements are spliced into one query block, so a case can hold several tables.
        const QueryPlan p = plan(R"({"query_block":{"nested_loop":[)" + c.elements + "]}}", c.sql, c.schema);
        std::vector<std::string> got;
        for (const auto& a : p.advice) got.push_back(a.sql);
        EXPECT_EQ(got, c.statements);
    }
    const QueryPlan p =
        plan(R"({"query_block":{"nested_loop":[)" + scan("o", "o.b > 1 and o.a = 2", 12345) + "]}}",
             "SELECT * FROM orders o", "s");
    ASSERT_EQ(p.advice.size(), 1u);
    // The columns are listed in index order, a before b, although the condition names b first. The
    // reason gives the real table name and not the alias o.
    EXPECT_EQ(p.advice[0].reason, "orders is read in full (12345 rows) to filter on a, b.");
    EXPECT_EQ(p.advice[0].columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.advice[0].table, "orders");
    EXPECT_EQ(p.advice[0].schema, "s");
    // The share stays empty until refine has sampled the table.
    EXPECT_FALSE(p.advice[0].matchShare);
}

// An index that already starts with the filtered column makes advice pointless, and the catalog is
// where that is known. Here id is the primary key and a has no index.
TEST_F(PlanTest, CatalogSuppressesIndexedLeadingColumns) {
    SchemaCatalog catalog;
    catalog.currentSchema = "s";
    catalog.tables["s"] = {TableInfo{"s",
                                     "orders",
                                     false,
                                     std::nullopt,
                                     std::nullopt,
                                     {ColumnInfo{"id", "int", false, "PRI", std::nullopt, "", ""},
                                      ColumnInfo{"a", "int", true, "", std::nullopt, "", ""}},
                                     {}}};
    auto advised = [&](const std::string& condition, const SchemaCatalog* c) {
        return plan(R"({"query_block":{"nested_loop":[)" + scan("o", condition, 5000) + "]}}",
                    "SELECT * FROM orders o", "s", c)
            .advice.size();
    };
    // The column is written in other letters than in the catalog, and the two must still match.
    EXPECT_EQ(advised("o.ID = 1", &catalog), 0u);
    EXPECT_EQ(advised("o.a = 1", &catalog), 1u);
    // Without a catalog nothing is known about existing indexes, so even the primary key is
    // advised. A catalog that lacks the table gives the same result below.
    EXPECT_EQ(advised("o.id = 1", nullptr), 1u);
    SchemaCatalog other;
    EXPECT_EQ(advised("o.id = 1", &other), 1u);
}

// MySQL and MariaDB allow 64 characters in an index name. The plain name would take 4 for idx_, 50
// for the table, 1 for the underscore and 31 or 32 for the column, so 86 or 87.
TEST_F(PlanTest, LongIndexNamesStayDistinctWithin64Characters) {
    const std::string table(50, 't');
    // The columns differ in their last character alone. Cutting the plain name at 64 would keep
    // nine characters of each column, column_on, and give both indexes the same name.
    const std::string a = "column_one_" + std::string(20, 'x'),
                      b = "column_one_" + std::string(20, 'x') + "y";
    const QueryPlan p = plan(R"({"query_block":{"nested_loop":[)" + scan("t", "t." + a + " = 1", 5000) + "," +
                                 scan("t", "t." + b + " = 1", 5000) + "]}}",
                             "SELECT * FROM " + table + " t", "");
    ASSERT_EQ(p.advice.size(), 2u);
    std::set<std::string> names;
    for (const auto& adv : p.advice) {
        // The first backtick of the statement opens the index name and the next one closes it.
        // That works because none of these names contains a backtick.
        const auto open = adv.sql.find('`') + 1;
        const std::string name = adv.sql.substr(open, adv.sql.find('`', open) - open);
        EXPECT_EQ(name.size(), 64u) << name;
        // rfind with position 0 tests for a prefix: the start of the table name has to survive the
        // shortening, so the index can still be recognised.
        EXPECT_EQ(name.rfind("idx_" + table.substr(0, 20), 0), 0u);
        names.insert(name);
    }
    // Two entries in the set mean that the shortened names still differ.
    EXPECT_EQ(names.size(), 2u);
}

// Runs the advice on plans a real server wrote, whose conditions are spelled differently from the
// hand-made ones. A lookup by constant reads too little to earn any.
TEST_F(PlanTest, AdviceOnRecordedMariaDBPlans) {
    struct Case {
        const char* name;
        std::vector<std::string> statements;
    };
    const Case cases[] = {
        {"full_scan", {"CREATE INDEX `idx_orders_status_total` ON `shop`.`orders` (`status`, `total`)"}},
        // Without a catalog the primary key under NOT IN is advised too.
        {"not_in_materialization",
         {"CREATE INDEX `idx_customers_id` ON `shop`.`customers` (`id`)",
          "CREATE INDEX `idx_orders_total` ON `shop`.`orders` (`total`)"}},
        {"semijoin_materialized",
         {"CREATE INDEX `idx_customers_country` ON `shop`.`customers` (`country`)",
          "CREATE INDEX `idx_orders_status` ON `shop`.`orders` (`status`)"}},
        {"block_nl_join",
         {"CREATE INDEX `idx_customers_country` ON `shop`.`customers` (`country`)",
          "CREATE INDEX `idx_orders_total` ON `shop`.`orders` (`total`)"}},
        {"delete", {"CREATE INDEX `idx_orders_status` ON `shop`.`orders` (`status`)"}},
        {"read_sorted_file", {"CREATE INDEX `idx_orders_total` ON `shop`.`orders` (`total`)"}},
        {"const", {}},
    };
    std::map<std::string, std::string> sql;
    // The statements come from the shared case list, because the advice needs the same SQL text
    // the plan was recorded for.
    for (const auto& c : test::mariadbPlanCases()) sql[c.name] = c.sql;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryPlan p = plan(readFile(test::planFixtures() / "mariadb" / (std::string(c.name) + ".json")),
                                 sql.at(c.name));
        std::vector<std::string> got;
        for (const auto& a : p.advice) got.push_back(a.sql);
        EXPECT_EQ(got, c.statements);
    }
}

// Each kind must survive the way to its raw text and back. The match is exact, so a capital letter
// gives no kind and not a near guess.
TEST_F(PlanTest, KindsByRawValue) {
    for (auto k : {PlanNode::Kind::query, PlanNode::Kind::table, PlanNode::Kind::operation})
        EXPECT_EQ(planNodeKind(rawValue(k)), k);
    EXPECT_FALSE(planNodeKind("Table"));
}

}  // namespace
}  // namespace quarn
