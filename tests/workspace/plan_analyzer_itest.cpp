// Plans of the live MariaDB, one per query shape of the recorded cases, analysed into complete
// trees that hold every table the query reads; advice sampled on seeded tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "support/harness.h"
#include "support/mariadb.h"
#include "workspace/plan_fixture.h"

namespace quarn {
namespace {

// Runs EXPLAIN FORMAT=JSON on a live MariaDB and hands the answer to PlanAnalyzer, to show that
// plans from a real server give full trees and usable index advice. Each test gets its own schema:
// SetUp connects, creates it and switches to it, run loads tables into it, and TearDown drops it.
// Tests then explain a query, analyse the JSON with the same SQL text and schema name, and check
// the tree or the advice. Those for refine go back to the server to sample the advised columns.
class PlanServer : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        setenv("LC_ALL", "C", 1);
        ConnectionProfile p = db_.adminProfile();
        // The schema does not exist yet, so the connection must not ask for one.
        p.defaultSchema = "";
        client_ = MySQLClient::connect(p, db_.adminPassword, std::nullopt);
        // The random part keeps test runs that share a server out of each other's tables.
        schema_ = "quarn_plan_" + UUID::random().lowercased().substr(0, 8);
        client_->query("CREATE DATABASE " + SQL::ident(schema_), 0);
        client_->query("USE " + SQL::ident(schema_), 0);
        // USE changes the session on the server; this gives the client object the same name.
        client_->setCurrentDatabase(schema_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp has failed, and client_ is still null if that
        // happened before the connection was made.
        if (client_) client_->query("DROP DATABASE IF EXISTS " + SQL::ident(schema_), 0);
    }
    void run(const std::string& script) {
        // The script is split because each statement is sent on its own.
        for (const auto& s : SQL::split(script)) client_->query(s.text, 1000);
    }

    test::MariaDB db_;
    std::shared_ptr<MySQLClient> client_;
    std::string schema_;
};

TEST_F(PlanServer, EveryShapeGivesACompleteTree) {
    run(test::readFile(test::planFixtures() / "mariadb/schema.sql"));
    const auto cases = test::mariadbPlanCases();
    // Without a lower bound, an empty list of cases would let the loop below pass without checking
    // anything.
    ASSERT_GE(cases.size(), 26u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.sql);
        if (!c.setup.empty()) client_->query(c.setup, 0);
        const auto rows = client_->query("EXPLAIN FORMAT=JSON " + c.sql, 10).rows;
        // A case's setup may change the optimizer for the session. The reset has to come after the
        // EXPLAIN, so that the change applies to it, and before the next case, so that it does not
        // leak.
        client_->query("SET SESSION optimizer_switch = DEFAULT", 0);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0].at(0));
        const QueryPlan plan = PlanAnalyzer::analyze(*rows[0][0], c.sql, schema_, nullptr);
        auto got = test::tableTitles(plan.root);
        auto want = c.tables;
        // The live optimizer is free to reorder joins, so the titles are compared sorted. A table
        // read twice still has to appear twice.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_FALSE(plan.totalCost);
        for (const PlanNode* n : plan.root.flattened())
            if (n->kind == PlanNode::Kind::table) {
                // A missing access type becomes an empty string here, so both fail the same check.
                EXPECT_FALSE(n->accessType.value_or("").empty()) << n->title;
                EXPECT_TRUE(n->rowsExamined) << n->title;
            }
    }
}

// Derived tables each grouped, windowed and sorted nest a plan some 250 steps deep: the base table
// and its full scan must still be in the tree.
TEST_F(PlanServer, DeeplyNestedDerivedTablesKeepTheirBaseTable) {
    run(test::readFile(test::planFixtures() / "mariadb/schema.sql"));
    std::string sql = "SELECT status, total FROM orders";
    // Each round wraps the query once more, giving d1 to d51. The LIMIT matters: MariaDB may
    // ignore the ORDER BY of a derived table without one, and the plan would lose its sort steps.
    for (int i = 1; i <= 51; ++i)
        sql = "SELECT status, SUM(total) OVER (PARTITION BY status) AS total FROM (" + sql + ") d" +
              std::to_string(i) + " GROUP BY status, total ORDER BY status, total LIMIT 100000";
    const auto rows = client_->query("EXPLAIN FORMAT=JSON " + sql, 10).rows;
    const QueryPlan plan = PlanAnalyzer::analyze(rows.at(0).at(0).value(), sql, schema_, nullptr);
    const auto titles = test::tableTitles(plan.root);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "orders"), 1);
    EXPECT_EQ(std::count_if(titles.begin(), titles.end(),
                            [](const std::string& t) { return t.starts_with("<derived"); }),
              50);  // the innermost plain SELECT is merged into its reader
    const auto warnings = plan.warnings();
    // Matches the start of the warning and leaves out the row count, which is the server's
    // estimate and can vary.
    EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                           [](const std::string& w) { return w.starts_with("Full scan of orders: reads "); }),
              warnings.end())
        << ::testing::PrintToString(warnings);
    std::size_t depth = 0;
    // Follows the last child at each level, counting the steps down to a leaf.
    for (const PlanNode* n = &plan.root; !n->children.empty(); n = &n->children.back()) ++depth;
    EXPECT_GT(depth, 200u);
}

TEST_F(PlanServer, LiveAdviceIsSampledAway) {
    run(test::readFile(test::planFixtures() / "mariadb/schema.sql"));
    // The range on total is written first, yet the advised index starts with status: columns
    // compared for equality go before a range.
    const std::string sql = "SELECT * FROM orders o WHERE o.total > 100 AND o.status = 'open'";
    const auto rows = client_->query("EXPLAIN FORMAT=JSON " + sql, 10).rows;
    const QueryPlan plan = PlanAnalyzer::analyze(rows.at(0).at(0).value(), sql, schema_, nullptr);
    ASSERT_EQ(plan.advice.size(), 1u);
    EXPECT_EQ(plan.advice[0].sql, "CREATE INDEX `idx_orders_status_total` ON " +
                                      SQL::qualified(schema_, "orders") + " (`status`, `total`)");
    // Two statuses: each matches half the rows, too many for an index to help.
    EXPECT_TRUE(PlanAnalyzer::refine(plan.advice, *client_, 1000).empty());
    // The advised statement itself runs.
    client_->query(plan.advice[0].sql, 0);
}

// A full scan filtered on o.status earns the same advice whether o is joined by JOIN, by
// STRAIGHT_JOIN or inside a parenthesised join.
TEST_F(PlanServer, AdviceFollowsEveryJoinForm) {
    run(test::readFile(test::planFixtures() / "mariadb/schema.sql"));
    // The expected statement is built at run time because the schema name is random.
    const std::string index =
        "CREATE INDEX `idx_orders_status` ON " + SQL::qualified(schema_, "orders") + " (`status`)";
    for (const std::string sql : {
             "SELECT * FROM one JOIN orders o WHERE o.status = 'sent'",
             "SELECT * FROM one STRAIGHT_JOIN orders o WHERE o.status = 'sent'",
             "SELECT * FROM (one JOIN orders o ON 1) WHERE o.status = 'sent'",
             "SELECT * FROM (orders o JOIN one ON 1) WHERE o.status = 'sent'",
         }) {
        SCOPED_TRACE(sql);
        const auto rows = client_->query("EXPLAIN FORMAT=JSON " + sql, 10).rows;
        const QueryPlan plan = PlanAnalyzer::analyze(rows.at(0).at(0).value(), sql, schema_, nullptr);
        ASSERT_EQ(plan.advice.size(), 1u);
        EXPECT_EQ(plan.advice[0].sql, index);
    }
}

TEST_F(PlanServer, RefineBySampling) {
    // seq % n spreads the rows evenly over n values, so one value matches 1/n of them. v1 holds a
    // single value and vnull none. seq_1_to_10000 comes from MariaDB's sequence engine.
    run("CREATE TABLE r (v5 INT, v4 INT, v2000 INT, v1 INT, vnull INT);"
        "INSERT INTO r SELECT seq % 5, seq % 4, seq % 2000, 7, NULL FROM seq_1_to_10000;"
        "CREATE TABLE e (v INT);");
    // The statement is placeholder text that must come back unchanged; table, schema and columns
    // are what is sampled.
    auto advice = [&](const std::string& table, const std::string& column) {
        return IndexAdvice{table,
                           schema_,
                           {column},
                           table + " is read in full.",
                           "CREATE INDEX x ON t (" + column + ")",
                           std::nullopt};
    };
    struct Case {
        std::string name;
        IndexAdvice in;
        std::int64_t sample;
        bool kept;
        std::optional<double> share;
        std::string reasonEnd;
    };
    // The share is one divided by the distinct values found. Five give 0.2, which is kept, and
    // four give 0.25, which is dropped. 2,000 give 0.0005, or 0.05%, written as <0.1, but a sample
    // of 10 rows can show no more than 10 values, hence 10.0%. A column of NULLs counts as a share
    // of 1.
    const std::string narrows = "% of rows, so an index narrows it well.";
    const Case cases[] = {
        {"5 distinct", advice("r", "v5"), 10000, true, 0.2, "Each value matches about 20.0" + narrows},
        {"4 distinct", advice("r", "v4"), 10000, false, 0.25, ""},
        {"2,000 distinct", advice("r", "v2000"), 10000, true, 0.0005,
         "Each value matches about <0.1" + narrows},
        {"2,000 distinct, 10 sampled", advice("r", "v2000"), 10, true, 0.1,
         "Each value matches about 10.0" + narrows},
        {"1 distinct", advice("r", "v1"), 10000, false, 1, ""},
        {"0 distinct (all NULL)", advice("r", "vnull"), 10000, false, 1, ""},
        {"empty table", advice("e", "v"), 10000, true, std::nullopt, ""},
        {"missing table", advice("gone", "v"), 10000, true, std::nullopt, ""},
        {"missing column", advice("r", "nope"), 10000, true, std::nullopt, ""},
        {"no columns", IndexAdvice{"r", schema_, {}, "why", "CREATE INDEX", std::nullopt}, 10000, true,
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = PlanAnalyzer::refine({c.in}, *client_, c.sample);
        ASSERT_EQ(out.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_EQ(out[0].matchShare, c.share);
        if (c.share) {
            EXPECT_EQ(out[0].reason, c.in.reason + " " + c.reasonEnd);
        } else {
            // An empty table or a failed sample says nothing about the column, so the advice must
            // come back equal in every field.
            EXPECT_EQ(out[0], c.in);
        }
    }
    // Order is kept without the dropped advice, on one session one statement at a time.
    const auto mixed = PlanAnalyzer::refine(
        {advice("r", "v4"), advice("r", "v5"), advice("gone", "v"), advice("r", "v2000")}, *client_, 10000);
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].columns[0], "v5");
    EXPECT_EQ(mixed[1].table, "gone");
    EXPECT_EQ(mixed[2].columns[0], "v2000");
    EXPECT_TRUE(PlanAnalyzer::refine({}, *client_, 10).empty());

    // A user without rights on the schema: every sample fails, the advice stays as it was.
    ConnectionProfile p = db_.adminProfile();
    p.user = db_.user;
    auto unprivileged = MySQLClient::connect(p, db_.password, std::nullopt);
    // Both columns are dropped when sampled with full rights, as the cases above show, so getting
    // both back proves that the failed samples decided nothing.
    const std::vector<IndexAdvice> all = {advice("r", "v4"), advice("r", "v1")};
    EXPECT_EQ(PlanAnalyzer::refine(all, *unprivileged, 10000), all);
}

}  // namespace
}  // namespace quarn
