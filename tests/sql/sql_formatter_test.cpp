#include "core/sql/sql_formatter.h"

#include "core/sql/sql.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(SQLFormatter, Statements) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"clauses and conditions", "select a.b, count(*) from t where x=1 and y between 1 and 5",
         "SELECT a.b, COUNT(*)\nFROM t\nWHERE x = 1\n  AND y BETWEEN 1 AND 5"},
        {"space before parenthesis kept", "SELECT COUNT (*) FROM t", "SELECT COUNT (*)\nFROM t"},
        {"in list attached", "select * from t where a IN(1,2)", "SELECT *\nFROM t\nWHERE a IN(1, 2)"},
        {"keyword column and plain column", "select key, status, `from` from t",
         "SELECT KEY, status, `from`\nFROM t"},
        {"unary minus", "select -1", "SELECT - 1"},
        {"strings untouched", "select '( x FROM' from t", "SELECT '( x FROM'\nFROM t"},
        {"comment between clause words", "select x from t group /* c */ by x",
         "SELECT x\nFROM t GROUP /* c */ BY x"},
        {"left outer join", "select * from a left outer join b on a.id=b.id",
         "SELECT *\nFROM a\nLEFT OUTER JOIN b ON a.id = b.id"},
        {"lower-case left join", "select * from a left join b using (id)", "SELECT *\nFROM a\nLEFT JOIN b USING (id)"},
        {"subquery", "SELECT * FROM (SELECT 1) x", "SELECT *\nFROM (\n  SELECT 1) x"},
        {"or breaks", "select 1 from t where a or b", "SELECT 1\nFROM t\nWHERE a\n  OR b"},
        {"between with long lower bound", "select 1 from t where a between f(1, 2) and 3",
         "SELECT 1\nFROM t\nWHERE a BETWEEN f(1, 2)\n  AND 3"},
        {"line comment ends the line", "select a -- note\n, b from t", "SELECT a -- note\n, b\nFROM t"},
        {"line comment before a clause", "select a -- note\nfrom t", "SELECT a -- note\nFROM t"},
        {"insert values and on duplicate", "insert into t (a) values (1) on duplicate key update a=1",
         "INSERT INTO t (a)\nVALUES (1)\nON DUPLICATE KEY UPDATE a = 1"},
        {"update set", "update t set a=1 where id=2", "UPDATE t\nSET a = 1\nWHERE id = 2"},
        {"empty", "", ""},
        // Tokens that only mean the same joined stay joined.
        {"two-unit operators", "select a<=b, c!=d, e<>f, @x:=1 from t",
         "SELECT a <= b, c != d, e <> f, @x := 1\nFROM t"},
        {"user and system variables", "set @where = @@global.max_connections",
         "SET @where = @@global.max_connections"},
        {"prefixed literals", "select N'x', X'ff', _utf8mb4'y'", "SELECT N'x', X'ff', _utf8mb4'y'"},
        {"exponent", "select 1e-5, 2E+3", "SELECT 1e-5, 2E+3"},
        {"json arrow", "select doc->>'$.a' from t", "SELECT doc ->> '$.a'\nFROM t"},
        {"separated operator stays separated", "select a < = b", "SELECT a < = b"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLFormatter::formatStatement(c.input), c.expected) << c.name;
}

TEST(SQLFormatter, Scripts) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"two statements", "select 1; select 2; -- bye", "SELECT 1;\n\nSELECT 2;"},
        {"delimiter lines vanish", "DELIMITER $$\nselect 1$$\nDELIMITER ;\n", "SELECT 1;"},
        {"routine body keeps its delimiter",
         "DELIMITER //\ncreate procedure p() begin select 1; select ';'; end//\nDELIMITER ;\nselect 2;",
         "DELIMITER $$\nCREATE procedure p() begin\nSELECT 1 ;\nSELECT ';' ; END\n$$\nDELIMITER ;\n\nSELECT 2;"},
        {"another delimiter when $$ is taken", "DELIMITER //\nBEGIN NOT ATOMIC SELECT '$$'; END//",
         "DELIMITER //\nBEGIN NOT ATOMIC\nSELECT '$$' ; END\n//\nDELIMITER ;"},
        {"comment before a clause makes no empty line", "insert into t -- target\nvalues (1)",
         "INSERT INTO t -- target\nVALUES (1);"},
        {"final line comment keeps the semicolon out", "select 1 -- one\n;select 2",
         "SELECT 1 -- one\n;\n\nSELECT 2;"},
        {"comments only", "-- nothing here\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        std::string formatted = SQLFormatter::format(c.input);
        EXPECT_EQ(formatted, c.expected) << c.name;
        // The formatted script splits into as many statements as the source.
        EXPECT_EQ(SQL::split(formatted).size(), SQL::split(c.input).size()) << c.name;
    }
}

TEST(SQLFormatter, BetweenPending) {
    auto toks = SQLLexer::tokens("x BETWEEN 1 AND 5 AND y", false);
    EXPECT_TRUE(SQLFormatter::betweenPending(toks, 3));
    EXPECT_FALSE(SQLFormatter::betweenPending(toks, 5));
    auto far = SQLLexer::tokens("x BETWEEN f(1) AND 5", false);
    EXPECT_FALSE(SQLFormatter::betweenPending(far, 6));
    EXPECT_FALSE(SQLFormatter::betweenPending(toks, 0));
}

}  // namespace
}  // namespace quarn
