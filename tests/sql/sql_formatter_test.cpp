/*
 * Tests the SQL formatter, which may change blanks, line breaks and the case of keywords but no
 * token's meaning. SQLFormatter::formatStatement lays out one statement, and SQLFormatter::format
 * takes a script, splits it and writes it again with semicolons and, where needed, DELIMITER
 * lines. Two tables fix the exact layout, then a corpus of files, written samples and random
 * scripts is put through test::formatViolation, where only the general promises count. The last
 * test looks at the helper that tells the AND of a BETWEEN from a logical one.
 */
#include "core/sql/sql_formatter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/sql/sql.h"
#include "support/format_properties.h"
#include "support/harness.h"

namespace quarn {
namespace {

TEST(SQLFormatter, Statements) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Blanks are dropped only where the tokens stay the same. From 1 . e comes 1 .e, as 1.e would
    // pull the full stop into the number, whereas t . c can become t.c. Likewise a < = b is not
    // closed up into a comparison. The line break after a line comment always remains, or the text
    // behind it, such as , b, would become part of the comment. Text with an open quote or comment
    // comes back untouched, with even select left in lower case.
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
        {"lower-case left join", "select * from a left join b using (id)",
         "SELECT *\nFROM a\nLEFT JOIN b USING (id)"},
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
        // Nothing is joined into another token.
        {"number before a full stop", "select 1 . e", "SELECT 1 .e"},
        {"qualified names still joined", "select t . c from db . t", "SELECT t.c\nFROM db.t"},
        {"strings side by side", "select 'a' 'b'", "SELECT 'a' 'b'"},
        {"line comment keeps its blanks", "select 1 -- c  \n, 2", "SELECT 1 -- c  \n, 2"},
        // Text that does not lex cleanly is left as it is.
        {"unterminated string", "select 'abc", "select 'abc"},
        {"unterminated block comment", "select 1 /* and", "select 1 /* and"},
        {"unterminated identifier", "select `a", "select `a"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLFormatter::formatStatement(c.input), c.expected) << c.name;
}

// Each statement ends with a semicolon and an empty line parts it from the next. DELIMITER lines
// are written only around a statement with semicolons inside, so DELIMITER $$ around a plain
// select 1 disappears. Comments that belong to no statement, such as a final -- bye, are left out.
TEST(SQLFormatter, Scripts) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The new delimiter is $$ unless the statement contains it, as SELECT '$$' does; then // is
    // used. After a final line comment the semicolon moves to the next line, where the comment
    // cannot swallow it. A statement that begins with the word delimiter would be read as a client
    // command once it stood at the start of a line, so a carriage return is put before it.
    const Case cases[] = {
        {"two statements", "select 1; select 2; -- bye", "SELECT 1;\n\nSELECT 2;"},
        {"delimiter lines vanish", "DELIMITER $$\nselect 1$$\nDELIMITER ;\n", "SELECT 1;"},
        {"routine body keeps its delimiter",
         "DELIMITER //\ncreate procedure p() begin select 1; select ';'; end//\nDELIMITER ;\nselect 2;",
         "DELIMITER $$\nCREATE procedure p() begin\nSELECT 1 ;\nSELECT ';' ; END\n$$\nDELIMITER ;\n\nSELECT "
         "2;"},
        {"another delimiter when $$ is taken", "DELIMITER //\nBEGIN NOT ATOMIC SELECT '$$'; END//",
         "DELIMITER //\nBEGIN NOT ATOMIC\nSELECT '$$' ; END\n//\nDELIMITER ;"},
        {"comment before a clause makes no empty line", "insert into t -- target\nvalues (1)",
         "INSERT INTO t -- target\nVALUES (1);"},
        {"final line comment keeps the semicolon out", "select 1 -- one\n;select 2",
         "SELECT 1 -- one\n;\n\nSELECT 2;"},
        {"comments only", "-- nothing here\n", ""},
        {"empty", "", ""},
        {"unterminated string", "select 'abc", "select 'abc"},
        {"semicolon in an unterminated comment", "select 1; /* x;", "select 1; /* x;"},
        // A dump's trigger stands in executable comments; its inner ";" needs the DELIMITER lines.
        {"trigger in executable comments",
         "DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW BEGIN SET "
         "NEW.a = 1; "
         "END */;;\nDELIMITER ;",
         "DELIMITER $$\n/*!50003 CREATE*/ /*!50003 TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW BEGIN SET "
         "NEW.a = 1; "
         "END */\n$$\nDELIMITER ;"},
        {"a statement that starts with the word delimiter", "select 1; delimiter x",
         "SELECT 1;\n\n\rdelimiter x;"},
        {"delimiter after a line comment", "select 1 -- c\r\n\rdelimiter x",
         "SELECT 1 -- c\r\n\rdelimiter x;"},
    };
    // Comparing text alone would not show a wrong expectation in the table. Splitting source and
    // result again does: a lost DELIMITER line would cut a routine body at its inner semicolons
    // and raise the count.
    for (const auto& c : cases) {
        std::string formatted = SQLFormatter::format(c.input);
        EXPECT_EQ(formatted, c.expected) << c.name;
        // The formatted script splits into as many statements as the source.
        EXPECT_EQ(SQL::split(formatted).size(), SQL::split(c.input).size()) << c.name;
    }
}

// The formatter's promises (same tokens, idempotent, unclean text untouched) on every SQL text the
// project keeps, the cases above, and scripts made at random from a fixed seed.
TEST(SQLFormatter, PropertiesOnACorpus) {
    // Pairs of a name, used only in failure messages, and the SQL text.
    std::vector<std::pair<std::string, std::string>> corpus;
    // The folders are found from the source directory, not from where the test is started. A
    // missing folder throws here and fails the test.
    for (const char* folder : {"tests/fixtures", "fuzz/corpus"})
        for (const auto& f : std::filesystem::recursive_directory_iterator(test::sourceDir() / folder))
            if (f.is_regular_file() && f.path().extension() == ".sql") {
                // Binary mode keeps \r\n as it is in the file, and line ends are part of what the
                // formatter must handle.
                std::ifstream in(f.path(), std::ios::binary);
                corpus.emplace_back(f.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
            }
    // Folders that exist but have been emptied would otherwise go unnoticed.
    ASSERT_GE(corpus.size(), 4u);
    // Samples picked for edges where joining or parting changes the tokens: 1 . 5 must not become
    // the number 1.5, and 1e -5 is not 1e-5. The text serves as its own name.
    for (const char* text :
         {"select 1 . 5", "select 1 .5, 1. 5, a . b, 'x' . 'y'",
          "select a.b, count(*) from t where x=1 and y between 1 and 5",
          "select 1e-5, 1e -5, 1 e-5, x'ff', X 'ff', N'a', _utf8mb4 'b', @a:=1, @ `v`, @@global.x",
          "select a -- c\n, b from t -- end", "select 'a''b', 'a\\'b', \"q\"\"q\", `b``t`",
          "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\nSELECT 2",
          "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n/*M!999999\\- enable the "
          "sandbox mode */",
          "select $$ from t; select 1 $$ 2", "select 1 --1\n, 2",
          "select 1\n\nselect 2\n\n\nwith a as (select 1)\n\nselect 3"})
        corpus.emplace_back(text, text);

    // Random scripts: pieces that meet at every kind of edge, some glued, some apart.
    const std::vector<std::string> pieces{"select",
                                          "SELECT",
                                          "from",
                                          "where",
                                          "and",
                                          "or",
                                          "between",
                                          "group",
                                          "by",
                                          "order",
                                          "left",
                                          "outer",
                                          "join",
                                          "on",
                                          "union",
                                          "all",
                                          "values",
                                          "set",
                                          "insert",
                                          "into",
                                          "begin",
                                          "end",
                                          "create",
                                          "procedure",
                                          "trigger",
                                          "delimiter",
                                          "key",
                                          "status",
                                          "x",
                                          "t1",
                                          "$a",
                                          "_utf8mb4",
                                          "N",
                                          "e",
                                          "1",
                                          "1.5",
                                          "1e",
                                          "12abc",
                                          "0x1f",
                                          "5",
                                          "'a'",
                                          "'it''s'",
                                          "'a\\'b'",
                                          "\"dq\"",
                                          "`b``q`",
                                          "(",
                                          ")",
                                          ",",
                                          ".",
                                          ";",
                                          "=",
                                          "<",
                                          ">",
                                          "-",
                                          "+",
                                          "*",
                                          "/",
                                          "@",
                                          "@@",
                                          ":",
                                          "!",
                                          "|",
                                          "&",
                                          "~",
                                          "$$",
                                          "//",
                                          "-- c\n",
                                          "# h\n",
                                          "/* c */",
                                          "/*! x */",
                                          "/*!50003 select 1; */",
                                          "--1",
                                          " ",
                                          " ",
                                          " ",
                                          "\n",
                                          "\n\n",
                                          "\t",
                                          "\r\n",
                                          "\u00e9",
                                          "\U0001F600",
                                          "\nDELIMITER //\n",
                                          "\nDELIMITER ;\n"};
    // The standard fixes the numbers mt19937 yields for a seed, and taking remainders avoids the
    // distributions, whose results differ between libraries. Script k is therefore the same
    // everywhere. Adding a piece or another draw changes the scripts, so a failure seen before may
    // then no longer turn up.
    std::mt19937 random(20250301);
    for (int k = 0; k < 4000; ++k) {
        std::string script;
        // From 1 to 40 pieces, so no script is made of none.
        const int n = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) {
            script += pieces[random() % pieces.size()];
            // Two pieces in three get a blank after them. The others touch the next one, so that 1
            // and e can meet as 1e, or two minus signs and a 1 as --1.
            if (random() % 3) script += ' ';
        }
        // One in twenty ends inside a quote or comment.
        if (random() % 20 == 0) script += std::string(1, "'\"`"[random() % 3]) + "tail";
        // Drawn apart from the open quote above, so a script can have both; the comment opening
        // then lies inside the unclosed quote.
        if (random() % 20 == 0) script += "/* open";
        // The number in the name tells which round of the loop made a failing script.
        corpus.emplace_back("random " + std::to_string(k), script);
    }

    int clean = 0;
    for (const auto& [name, text] : corpus) {
        // A violation comes back as its description, and none as an empty value. ADD_FAILURE lets
        // the loop go on, so one run lists all the failing texts with their reasons.
        if (auto why = test::formatViolation(text))
            ADD_FAILURE() << name << ":\n" << text << "\n====\n" << *why;
        // Adds one for a text that lexes cleanly and nothing for the others.
        clean += test::lexesCleanly(text);
    }
    // An unclean text only has to come back unchanged, which a formatter that did nothing would
    // manage too. More than 3000 of the 4000-odd texts must therefore reach the real formatting,
    // and a change to the pieces that spoils too many scripts fails here.
    EXPECT_GT(clean, 3000) << "the corpus should mostly lex cleanly";
}

// Asks whether the AND at a given index still belongs to a BETWEEN before it. The answer decides
// whether the formatter breaks the line there.
TEST(SQLFormatter, BetweenPending) {
    // False leaves out the blanks, so the indexes count words and signs only: x is 0, BETWEEN 1,
    // the first AND 3 and the second AND 5.
    auto toks = SQLLexer::tokens("x BETWEEN 1 AND 5 AND y", false);
    EXPECT_TRUE(SQLFormatter::betweenPending(toks, 3));
    // The first AND has already completed the BETWEEN, so this one is a logical AND and starts a
    // new line.
    EXPECT_FALSE(SQLFormatter::betweenPending(toks, 5));
    auto far = SQLLexer::tokens("x BETWEEN f(1) AND 5", false);
    // The search back is short. Here f, (, 1 and ) lie between BETWEEN at 1 and AND at 6, and the
    // AND is no longer matched. This is why the table above expects a line break after BETWEEN
    // f(1, 2).
    EXPECT_FALSE(SQLFormatter::betweenPending(far, 6));
    // Nothing comes before index 0, so the search back must stop without reading ahead of the
    // first token.
    EXPECT_FALSE(SQLFormatter::betweenPending(toks, 0));
}

}  // namespace
}  // namespace quarn
