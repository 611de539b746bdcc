// The browse query: filters, order and page rendered as the page query and its count.
#include "core/data/table_query.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Op = TableQuery::FilterOp;

// Each case checks an operator twice: its raw string must convert both ways, and a lone filter
// using it must render the expected WHERE clause.
TEST(TableQuery, Operators) {
    struct Case {
        Op op;
        std::string_view raw;
        // LIKE values are escaped twice, once for the pattern and once for the string literal: 50%
        // becomes '%50\\%%' in SQL, which the server reads as the pattern %50\%%, a literal
        // percent sign followed by the wildcard.
        std::string value;
        // The clause carries its own leading space and is empty when the filter adds nothing. Raw
        // SQL is put in parentheses so that its OR cannot escape into neighbouring filters, and a
        // trailing comment gets a line feed, or it would swallow the closing parenthesis.
        std::string where;
    } cases[] = {
        {Op::equals, "=", "it's", " WHERE `c` = 'it''s'"},
        {Op::equals, "=", "", " WHERE `c` = ''"},
        {Op::notEquals, "\u2260", "x", " WHERE `c` <> 'x'"},
        {Op::contains, "contains", "50%", " WHERE `c` LIKE '%50\\\\%%'"},
        {Op::contains, "contains", "a_b\\c", " WHERE `c` LIKE '%a\\\\_b\\\\\\\\c%'"},
        {Op::startsWith, "starts with", "ab%", " WHERE `c` LIKE 'ab\\\\%%'"},
        {Op::greater, ">", "5", " WHERE `c` > '5'"},
        {Op::less, "<", "5", " WHERE `c` < '5'"},
        {Op::isNull, "is NULL", "ignored", " WHERE `c` IS NULL"},
        {Op::isNotNull, "is not NULL", "", " WHERE `c` IS NOT NULL"},
        {Op::raw, "SQL", " a > 1 OR b = 2 ", " WHERE ( a > 1 OR b = 2 )"},
        {Op::raw, "SQL", " \t ", ""},
        {Op::raw, "SQL", "a = 1 -- the rest", " WHERE (a = 1 -- the rest\n)"},
        {Op::raw, "SQL", "a = 1 # the rest", " WHERE (a = 1 # the rest\n)"},
        {Op::raw, "SQL", "a = '--' ", " WHERE (a = '--' )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(rawValue(c.op), c.raw);
        EXPECT_EQ(fromRawValue<Op>(c.raw), c.op);
        TableQuery q("s", "t");
        q.filters.emplace_back("c", c.op, c.value);
        EXPECT_EQ(q.whereSQL(), c.where);
    }
    EXPECT_EQ(fromRawValue<Op>("like"), std::nullopt);
}

TEST(TableQuery, PageAndCount) {
    TableQuery q("s", "t");
    EXPECT_EQ(q.sql(), "SELECT * FROM `s`.`t` LIMIT 300 OFFSET 0");
    EXPECT_EQ(q.countSQL(), "SELECT COUNT(*) FROM `s`.`t`");
    q.pageSize = 50;
    // Pages count from zero, so page 2 of 50 rows skips 100.
    q.page = 2;
    EXPECT_TRUE(q.sql().ends_with(" LIMIT 50 OFFSET 100"));
    q.filters.emplace_back("a", Op::equals, "1");
    q.filters.emplace_back("b", Op::isNull, "");
    // A blank raw filter must vanish without leaving a dangling AND.
    q.filters.emplace_back("c", Op::raw, "   ");
    q.orderBy = "na`me";
    q.ascending = false;
    EXPECT_EQ(
        q.sql(),
        "SELECT * FROM `s`.`t` WHERE `a` = '1' AND `b` IS NULL ORDER BY `na``me` DESC LIMIT 50 OFFSET 100");
    // The count keeps the filters but drops order and page.
    EXPECT_EQ(q.countSQL(), "SELECT COUNT(*) FROM `s`.`t` WHERE `a` = '1' AND `b` IS NULL");
    q.ascending = true;
    EXPECT_NE(q.sql().find(" ORDER BY `na``me` ASC LIMIT"), std::string::npos);

    TableQuery onlyBlank("", "t");
    onlyBlank.filters.emplace_back("c", Op::raw, " ");
    EXPECT_EQ(onlyBlank.whereSQL(), "");
    EXPECT_EQ(onlyBlank.sql(), "SELECT * FROM `t` LIMIT 300 OFFSET 0");

    // Filters with the same content still get different ids and compare unequal.
    TableQuery::Filter a("c", Op::equals, "v"), b("c", Op::equals, "v");
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quarn
