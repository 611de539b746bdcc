// Table references, select items and common table expressions read from statement tokens.
#include "core/workspace/statement_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

using namespace completion;

// TableRef starts with the schema, while this helper takes the name first, so that cases without a
// schema or alias can leave those out.
TableRef ref(std::string name, std::optional<std::string> alias = std::nullopt,
             std::optional<std::string> schema = std::nullopt) {
    return TableRef{std::move(schema), std::move(name), std::move(alias)};
}

// The reader works on tokens without a full parse, and the table pins what that implies. A derived
// table gives its inner table but not its alias x, the FROM inside EXTRACT yields created_at as if
// it were a table, and "db." with nothing after the dot yields db as the table. Commas carry the
// list on after FROM but not after UPDATE, so b is not found there.
TEST(StatementAnalysis, TableRefs) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<TableRef> expected;
    } cases[] = {
        {"schema, alias and AS alias",
         "SELECT * FROM db.users u, orders AS o WHERE",
         {ref("users", "u", "db"), ref("orders", "o")}},
        {"comma continues only FROM", "UPDATE a, b SET x = 1", {ref("a")}},
        {"quoted name with alias after JOIN",
         "SELECT * FROM t JOIN `my table` m ON",
         {ref("t"), ref("my table", "m")}},
        {"derived table alias not read", "SELECT * FROM (SELECT id FROM inner_t) x", {ref("inner_t")}},
        {"every FROM starts a list",
         "SELECT EXTRACT(YEAR FROM created_at) FROM t",
         {ref("created_at"), ref("t")}},
        {"dangling dot", "SELECT * FROM db.", {ref("db")}},
        {"insert column list", "INSERT INTO t (a, b) VALUES", {ref("t")}},
        {"AS at the end", "SELECT * FROM t AS", {ref("t")}},
        {"quoted alias and schema", "SELECT * FROM `s`.`we``ird` AS `w x`", {ref("we`ird", "w x", "s")}},
        {"describe and table", "DESCRIBE shop.orders", {ref("orders", std::nullopt, "shop")}},
        {"keyword ends the list", "SELECT * FROM a LEFT JOIN b ON a.id = b.id", {ref("a"), ref("b")}},
        {"non-BMP name", "SELECT * FROM \U0001F600t e", {ref("\U0001F600t", "e")}},
        {"nothing", "SELECT 1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tableRefs(c.input), c.expected) << c.name;
}

// The aggregate flag covers the whole expression: SUM(a) + 1 has it, while MAX without parentheses
// does not.
SelectItem item(std::string expression, std::optional<std::string> alias = std::nullopt,
                bool aggregate = false) {
    return SelectItem{std::move(expression), std::move(alias), aggregate};
}

// Expressions are put together again from tokens, so spacing is normalized: "f(a,b)" becomes "f(a,
// b)" and "a>=b" becomes "a >= b". A last word is an alias only when it doesn't follow an
// operator, so "a + b" has none. After the stray parenthesis in "a), b FROM t" neither the comma
// nor FROM ends the item, and t is taken as its alias. Back-quotes are removed from an alias,
// single quotes are kept.
TEST(StatementAnalysis, SelectItems) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<SelectItem> expected;
    } cases[] = {
        {"modifiers, aliases, aggregate, dotted",
         "SELECT DISTINCT a, b c, COUNT(*) AS n, d.e FROM t",
         {item("a"), item("b", "c"), item("COUNT(*)", "n", true), item("d.e")}},
        {"bare alias after call", "SELECT f(x) y", {item("f(x)", "y")}},
        {"operator is no alias", "SELECT a + b", {item("a + b")}},
        {"string alias keeps quotes", "SELECT a AS 'x'", {item("a", "'x'")}},
        {"aggregate name without call", "SELECT MAX FROM t", {item("MAX")}},
        {"aggregate inside an expression",
         "SELECT SUM(a) + 1 FROM t",
         {item("SUM(a) + 1", std::nullopt, true)}},
        {"unbalanced parenthesis", "SELECT a), b FROM t", {item("a), b FROM", "t")}},
        {"first SELECT only", "WITH x AS (SELECT a FROM t) SELECT b FROM x", {item("a")}},
        {"no SELECT", "UPDATE t SET a = 1", {}},
        {"call arguments", "SELECT f(a,b)", {item("f(a, b)")}},
        {"touching operator symbols stay together",
         "SELECT a>=b, c <> d, e->'$.x' FROM t",
         {item("a >= b"), item("c <> d"), item("e -> '$.x'")}},
        {"quoted alias", "SELECT COUNT(*) `total n` FROM t", {item("COUNT(*)", "total n", true)}},
        {"modifier only at the front", "SELECT a ALL FROM t", {item("a ALL")}},
    };
    for (const auto& c : cases) EXPECT_EQ(selectItems(c.input), c.expected) << c.name;
}

// Columns listed after the name win over those of the body. Otherwise each select item gives its
// alias or else the part after its last dot, which makes "id" of u.id and also "5" of 1.5. An
// unfinished body still gives the columns typed so far.
TEST(StatementAnalysis, CommonTableExpressions) {
    using Columns = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string input;
        // The key is the lower-cased name, non-ASCII letters included, while the value keeps the
        // spelling typed. A and a therefore share one key, and the later expression replaces the
        // earlier.
        std::vector<std::pair<std::string, CommonTableExpression>> expected;
    } cases[] = {
        {"recursive with explicit columns",
         "WITH RECURSIVE cte (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM cte) SELECT * FROM cte",
         {{"cte", {"cte", Columns{"n"}}}}},
        {"columns from the body",
         "WITH s AS (SELECT u.id, `u`.`name`, COUNT(*) AS total, 1.5 FROM users u) SELECT",
         {{"s", {"s", Columns{"id", "name", "total", "5"}}}}},
        {"two expressions",
         "WITH a AS (SELECT 1), b (x, y) AS (SELECT 1, 2) SELECT",
         {{"a", {"a", Columns{"1"}}}, {"b", {"b", Columns{"x", "y"}}}}},
        {"AS missing", "WITH a (SELECT 1)", {}},
        {"not a WITH", "SELECT 1", {}},
        {"later replaces earlier",
         "WITH A AS (SELECT 1), a AS (SELECT 2) SELECT",
         {{"a", {"a", Columns{"2"}}}}},
        {"unfinished body", "WITH a AS (SELECT id, na", {{"a", {"a", Columns{"id", "na"}}}}},
        {"non-ASCII name lower-cased key",
         "WITH Ärger AS (SELECT 1 AS x) SELECT",
         {{"ärger", {"Ärger", Columns{"x"}}}}},
    };
    for (const auto& c : cases) {
        const auto got = commonTableExpressions(c.input);
        // Copied into a vector to compare with the expected pairs; they must be listed in the
        // order in which the container is walked.
        std::vector<std::pair<std::string, CommonTableExpression>> flat(got.begin(), got.end());
        EXPECT_EQ(flat, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quarn
