/*
 * Pins down the messages that two checks on SQL text return. SQL::risk grades a statement as
 * destructive, as a write or as neither, while SQL::readOnlyViolation returns a reason for
 * refusal, or nullopt when it has no objection. Both get nothing but the text, so the server's
 * version and quoting mode are unknown to them, and the later cases expect a refusal as soon as
 * one possible reading is harmful. Messages are compared in full, so a change of wording has to be
 * made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/sql/sql.h"

namespace quarn {
namespace {

// Turns the variant into one comparable string. The prefix tells the two kinds of risk apart even
// if their messages were alike, and a value that holds neither of them becomes "none".
std::string show(const SQL::Risk& r) {
    if (auto* w = std::get_if<SQL::RiskWrite>(&r)) return "write: " + w->message;
    if (auto* d = std::get_if<SQL::RiskDestructive>(&r)) return "destructive: " + d->message;
    return "none";
}

// The grade comes from the statement's verb, whatever its case, and for DELETE and UPDATE also
// from whether the word WHERE occurs. A WHERE inside a subquery is enough to lower a DELETE from
// destructive to a plain write. Keywords in strings and plain comments don't count, but the
// content of an executable comment does, and SET STATEMENT is graded by the statement after its
// FOR.
TEST(SQLRules, Risk) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A DROP message names the kind of object when a word for it follows; a quoted name or nothing
    // at all gives "an object". CALL has no risk here, yet the read-only check refuses it, so the
    // absence of a risk doesn't mean that a statement is allowed on a read-only connection.
    const Case cases[] = {
        {"drop table", "DROP TABLE t", "destructive: This DROP permanently removes table."},
        {"drop quoted", "DROP `x`", "destructive: This DROP permanently removes an object."},
        {"drop alone", "drop", "destructive: This DROP permanently removes an object."},
        {"truncate", "truncate t", "destructive: TRUNCATE deletes every row and can't be rolled back."},
        {"delete without where", "DELETE FROM t",
         "destructive: DELETE without WHERE removes every row in the table."},
        {"delete with where", "DELETE FROM t WHERE id = 1", "write: DELETE modifies the database."},
        {"where in subquery counts", "DELETE FROM t USING t JOIN (SELECT id FROM u WHERE x) s",
         "write: DELETE modifies the database."},
        {"update lower case", "update t set a = 1",
         "destructive: UPDATE without WHERE changes every row in the table."},
        {"alter", "ALTER TABLE t ADD c INT",
         "write: ALTER changes table structure and may lock a large table."},
        {"insert", "insert into t values (1)", "write: INSERT modifies the database."},
        {"grant", "GRANT ALL ON *.* TO x", "write: GRANT modifies the database."},
        {"load", "LOAD DATA INFILE 'x' INTO TABLE t", "write: LOAD modifies the database."},
        {"select with keyword in string", "SELECT 'DROP TABLE x'", "none"},
        {"comment only", "-- DELETE", "none"},
        {"call", "CALL p()", "none"},
        {"set", "SET @a = 1", "none"},
        {"executable comment", "/*!40101 DROP TABLE t */",
         "destructive: This DROP permanently removes table."},
        {"set statement for", "SET STATEMENT max_statement_time=1 FOR DELETE FROM t",
         "destructive: DELETE without WHERE removes every row in the table."},
    };
    for (const auto& c : cases) EXPECT_EQ(show(SQL::risk(c.text)), c.expected) << c.name;
}

struct ReadOnlyCase {
    const char* name;
    std::string text;
    // nullopt means that the statement is let through; a refusal has to match its message exactly.
    std::optional<std::string> expected;
};
const std::string setSettings = "This SET changes server or account settings.";
// Expected for assignments to tx_read_only or transaction_read_only whatever the value, so setting
// the variable to 1 is refused as well. SET SESSION TRANSACTION READ ONLY passes, as it can only
// switch the protection on.
const std::string switchOff = "Read-only can't be switched off from a query.";

// A first word that isn't known to be harmless is refused with "can change data", so a new kind of
// statement is blocked until it is allowed. Some verbs need their next word as well: CHECK TABLE
// passes but CHECK alone doesn't, and START is allowed for TRANSACTION but not for SLAVE. Text
// without a word in it has nothing to refuse.
TEST(SQLRules, ReadOnly) {
    // A long INSERT of data that holds SQL of its own: judged on its verb.
    std::string rows;
    // The first row has no leading comma. The doubled quotes keep the inner SQL within one string,
    // so neither its semicolon nor its INTO OUTFILE is code, and the expected message names INSERT
    // alone.
    for (int k = 0; k < 20000; ++k)
        rows += (k ? ", ('" : "('") + std::to_string(k) + "', 'SELECT 1; -- '' INTO OUTFILE ''f''')";
    // A word of 70 letters comes back in the message at full length and as written, whereas a
    // lower-case insert is reported as INSERT.
    const std::string longName(70, 'q');
    // INTO is judged by what follows it: a variable is fine, a file isn't, and an earlier harmless
    // INTO doesn't end the search. Plain EXPLAIN of an UPDATE passes because nothing runs, but
    // with ANALYZE the statement is executed. Two dashes start a comment only before a blank, so
    // in "--1 INTO OUTFILE" they are minus signs and the rest is code. In a compound block the
    // inner statements are judged too, including those after THEN or a handler declaration.
    const ReadOnlyCase cases[] = {
        {"long insert", "INSERT INTO t (a, b) VALUES " + rows, "INSERT can change data."},
        {"insert after comments", "/* x */ -- y\n# z\ninsert INTO t VALUES (1)", "INSERT can change data."},
        {"insert with an open quote", "INSERT INTO t VALUES ('a", "INSERT can change data."},
        {"insert in a versioned comment", "/*!40000 INSERT INTO t VALUES (1) */", "INSERT can change data."},
        {"first word too long for a keyword", longName + " x", longName + " can change data."},
        {"string before the first word", "'x' DELETE", "DELETE can change data."},
        {"empty", "", std::nullopt},
        {"comment only", "-- DELETE", std::nullopt},
        {"select", "SELECT * FROM t", std::nullopt},
        {"select into outfile", "SELECT * INTO OUTFILE '/tmp/x' FROM t",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"select into dumpfile", "select a from t into dumpfile '/tmp/x'",
         "SELECT … INTO DUMPFILE writes a file on the server."},
        {"select into variable", "SELECT a INTO @x FROM t", std::nullopt},
        {"outfile after an earlier INTO", "SELECT a INTO @x FROM t UNION SELECT b INTO OUTFILE '/tmp/f'",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"table and values", "TABLE t", std::nullopt},
        {"values into outfile", "VALUES ROW(1) INTO OUTFILE '/x'",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"with delete", "WITH x AS (SELECT 1) DELETE FROM t WHERE id IN (SELECT * FROM x)",
         "This WITH statement modifies rows."},
        {"with select", "WITH x AS (SELECT 'DELETE') SELECT * FROM x", std::nullopt},
        {"with into outfile", "WITH x AS (SELECT 1) SELECT * FROM x INTO OUTFILE '/tmp/f'",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"explain analyze select", "EXPLAIN ANALYZE SELECT 1", std::nullopt},
        {"explain analyze update", "EXPLAIN ANALYZE UPDATE t SET a = 1",
         "EXPLAIN ANALYZE runs the statement."},
        {"explain update", "EXPLAIN UPDATE t SET a = 1", std::nullopt},
        {"describe", "DESC t", std::nullopt},
        {"show use help", "SHOW TABLES", std::nullopt},
        {"use", "USE db", std::nullopt},
        {"begin commit rollback", "ROLLBACK", std::nullopt},
        {"begin", "BEGIN", std::nullopt},
        {"check table", "CHECK TABLE t", std::nullopt},
        {"check alone", "CHECK", "CHECK can change data."},
        {"start transaction", "START TRANSACTION READ ONLY", std::nullopt},
        {"start consistent snapshot", "START TRANSACTION WITH CONSISTENT SNAPSHOT", std::nullopt},
        {"start read write", "START TRANSACTION READ WRITE",
         "READ WRITE transactions are off on this connection."},
        {"start slave", "START SLAVE", "START can change data."},
        {"set global", "SET GLOBAL max_connections = 10", setSettings},
        {"set persist", "SET PERSIST x = 1", setSettings},
        {"set password", "SET PASSWORD = 'x'", setSettings},
        {"set role", "SET ROLE r", setSettings},
        {"set global prefix", "SET @@global.max_connections = 10", setSettings},
        {"set session read write", "SET SESSION TRANSACTION READ WRITE", switchOff},
        {"set transaction_read_only", "SET transaction_read_only = 0", switchOff},
        {"set tx_read_only", "SET tx_read_only = OFF", switchOff},
        {"set names", "SET NAMES utf8mb4", std::nullopt},
        {"set user variable", "SET @a = 1", std::nullopt},
        {"insert", "INSERT INTO t VALUES (1)", "INSERT can change data."},
        {"call", "CALL p()", "CALL can change data."},
        {"optimize", "OPTIMIZE TABLE t", "OPTIMIZE can change data."},
        {"do", "DO 1", "DO can change data."},
        {"union in parentheses", "(SELECT 1) UNION (SELECT 2)", std::nullopt},
        {"no words", "(1)", std::nullopt},
        // What the server runs although the editor shows it as a comment.
        {"executable comment", "/*!DROP TABLE t*/", "DROP can change data."},
        {"versioned executable comment", "/*!50000DELETE FROM t */", "DELETE can change data."},
        {"mariadb executable comment", "SELECT 1 /*M!100100 INTO OUTFILE '/tmp/f' */",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"plain comment", "SELECT 1 /* INTO OUTFILE '/tmp/f' */", std::nullopt},
        {"dashes without blank are minus signs", "SELECT 1 --1 INTO OUTFILE '/tmp/f'",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"dash comment with blank", "SELECT 1 -- INTO OUTFILE '/tmp/f'", std::nullopt},
        {"three dashes and a blank", "SELECT 1 --- INTO OUTFILE '/tmp/f'", std::nullopt},
        {"no backslash escapes mode", "SELECT 'a\\' INTO OUTFILE '/tmp/f' -- '",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"escaped quote in a string", "SELECT 'it\\'s'", std::nullopt},
        {"set statement for select", "SET STATEMENT max_statement_time=1 FOR SELECT 1", std::nullopt},
        {"set statement for delete", "SET STATEMENT max_statement_time=1 FOR DELETE FROM t",
         "DELETE can change data."},
        {"set statement read only switch", "SET STATEMENT transaction_read_only=0 FOR SELECT 1", switchOff},
        {"compound that selects",
         "BEGIN NOT ATOMIC DECLARE x INT DEFAULT 0; lbl: WHILE x < 3 DO SELECT x; SET x = x + 1; END WHILE "
         "lbl; END",
         std::nullopt},
        {"compound that deletes", "BEGIN NOT ATOMIC SELECT 1; DELETE FROM t; END", "DELETE can change data."},
        {"compound branch", "BEGIN NOT ATOMIC IF (SELECT 1) THEN DROP TABLE t; END IF; END",
         "DROP can change data."},
        {"compound handler",
         "BEGIN NOT ATOMIC DECLARE CONTINUE HANDLER FOR SQLEXCEPTION INSERT INTO log VALUES (1); END",
         "INSERT can change data."},
        {"compound dynamic sql", "BEGIN NOT ATOMIC EXECUTE IMMEDIATE 'DELETE FROM t'; END",
         "EXECUTE can change data."},
    };
    // Comparing optionals makes a missing refusal and an unexpected one both fail, and the row's
    // name identifies the case.
    for (const auto& c : cases) EXPECT_EQ(SQL::readOnlyViolation(c.text), c.expected) << c.name;
}

// Forms a server reads differently from the plain reading: executable comments that end at the
// "*/" the server reaches, or that a server skips; other quoting modes; character sets whose
// characters swallow a quote; numbers followed directly by a keyword. Each must be refused.
TEST(SQLRules, ReadOnlyWhateverTheServerReads) {
    // The wording says SELECT whichever statement holds the clause; VALUES and WITH get the same
    // text in the test above.
    const std::string outfile = "SELECT … INTO OUTFILE writes a file on the server.";
    // Expected when the new character set can't be read from the text as a plain name, as with
    // DEFAULT, a user variable, an IF expression or a string with an introducer.
    const std::string unsure =
        "Read-only connections only switch the client character set to a named, safe one.";
    // Takes the set's name in lower case, as the message shows it: 'SJIS' is reported as sjis, and
    // the collation gbk_chinese_ci as gbk. In gbk the second byte of a character can be 0x5C, the
    // ASCII backslash, so a lexer that looks for ASCII bytes would see an escape where the server
    // sees half a character.
    auto hiding = [](const std::string& set) {
        return "Read-only connections can't switch the client character set to " + set +
               ": its characters can hide quotes.";
    };
    // Ten different versions, 50100 to 50109, in an otherwise harmless SELECT. Each could split
    // servers into those that run the comment and those that skip it, and past a limit the
    // statement is refused instead of being checked for some versions only.
    std::string manyVersions = "SELECT 1";
    for (int v = 0; v < 10; ++v) manyVersions += " /*!" + std::to_string(50100 + v) + " */";
    const ReadOnlyCase cases[] = {
        {"string holding */ in an executable comment", "SELECT 1 /*! , '*/' INTO OUTFILE 'out.txt' */",
         outfile},
        {"switch behind a string in an executable comment", "SET @a = 1 /*!, @b = '*/', tx_read_only = 0 */",
         switchOff},
        {"global behind a backtick in an executable comment", "SET @a = 1 /*!, @`*/` = 1, GLOBAL x = 1 */",
         setSettings},
        {"line comment in an executable comment", "SELECT 1 /*! -- */\n INTO OUTFILE 'f' */", outfile},
        {"plain comment in an executable comment", "SELECT 1 /*! , 2 /* ' */ INTO OUTFILE 'f' */", outfile},
        {"versioned executable comment", "SELECT 1 /*!50000 INTO OUTFILE 'f' */", outfile},
        {"comment a server skips ends inside a string", "SELECT 1 /*!99999 '*/ INTO OUTFILE 'f' -- '",
         outfile},
        {"skipped comment nests once", "SELECT 1 /*!999999 /* */ ' */ INTO OUTFILE 'f' -- '", outfile},
        {"MariaDB skips MySQL 5.7 comments", "SELECT 1 /*!50701 '*/ INTO OUTFILE 'f' -- '", outfile},
        {"MySQL skips MariaDB comments", "SELECT 1 /*M! '*/ INTO OUTFILE 'f' -- '", outfile},
        {"six-digit versions read as five", "SELECT 1 /*!1000017 '*/ INTO OUTFILE 'f' -- ' */", outfile},
        {"plain comment with a quote", "SELECT 1 /* ' */ INTO OUTFILE 'f'", outfile},
        {"too many versions to try", manyVersions,
         "This statement has too many versioned comments to check."},
        {"dump header comments", "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
         std::nullopt},
        {"executable select", "/*!50000 SELECT 1 */", std::nullopt},
        // Quoting modes an earlier statement may have set.
        {"backslash under ANSI_QUOTES", R"(SELECT 1 AS "\", '\'' INTO OUTFILE 'out.txt' -- ')", outfile},
        {"backslash under NO_BACKSLASH_ESCAPES", R"(SELECT 'a\' INTO OUTFILE 'f' -- ')", outfile},
        {"brackets under MSSQL", "SELECT 1 AS [ ' ] INTO OUTFILE 'f' -- ']", outfile},
        {"switch name in double quotes", R"(SET "tx_read_only" = 0)", switchOff},
        {"switch name in backticks", "SET @@session.`tx_read_only` = 0", switchOff},
        {"switch name in brackets", "SET [tx_read_only] = 0", switchOff},
        {"backslashes in strings alone", R"(SELECT 'a\'b', "c\"d" FROM t)", std::nullopt},
        {"brackets in a string alone", "SELECT '[x]' FROM t", std::nullopt},
        // Client character sets whose characters can end in a quote, backslash or backtick byte.
        {"set names gbk", "SET NAMES gbk", hiding("gbk")},
        {"set names quoted", "SET NAMES 'SJIS' COLLATE sjis_bin", hiding("sjis")},
        {"set character set", "SET CHARACTER SET big5", hiding("big5")},
        {"set charset", "SET CHARSET cp932", hiding("cp932")},
        {"client variable", "SET character_set_client = gb18030", hiding("gb18030")},
        {"connection variable with scope", "SET @@session.character_set_connection := \"gbk\"",
         hiding("gbk")},
        {"second assignment", "SET @a = 1, NAMES gbk", hiding("gbk")},
        {"connection collation", "SET collation_connection = gbk_chinese_ci", hiding("gbk")},
        {"safe connection collation", "SET collation_connection = utf8mb4_bin", std::nullopt},
        {"set statement", "SET STATEMENT character_set_client = gbk FOR SELECT 1", hiding("gbk")},
        {"in a compound statement", "BEGIN NOT ATOMIC SET NAMES gbk; END", hiding("gbk")},
        {"in an executable comment", "/*!40101 SET NAMES gbk */", hiding("gbk")},
        {"names default", "SET NAMES DEFAULT", unsure},
        {"from a variable", "SET character_set_client = @cs", unsure},
        {"from an expression", "SET NAMES IF(1, 'gbk', 'latin1')", unsure},
        {"with an introducer", "SET NAMES _latin1 'gbk'", unsure},
        {"names utf8mb4 collate", "SET NAMES utf8mb4 COLLATE utf8mb4_bin", std::nullopt},
        {"names latin1 then a variable", "SET NAMES latin1, @a = 1", std::nullopt},
        {"user variable called names", "SET @names = 'gbk'", std::nullopt},
        {"user variable called like the client set", "SET @character_set_client = 'gbk'", std::nullopt},
        {"reading the client set", "SET @old = @@character_set_client", std::nullopt},
        // Numbers end where the server's number ends.
        {"decimal then INTO", "SELECT 1.5INTO OUTFILE 'f'", outfile},
        {"exponent then INTO", "SELECT 1e5INTO OUTFILE 'f'", outfile},
        {"fraction then INTO", "SELECT .5e1INTO OUTFILE 'f'", outfile},
        {"set statement decimal before FOR", "SET STATEMENT max_statement_time = 1.5FOR KILL CONNECTION 5",
         "KILL can change data."},
        {"set statement fraction before FOR", "SET STATEMENT max_statement_time = .5FOR DELETE FROM t",
         "DELETE can change data."},
        {"explain analyze into a file", "EXPLAIN ANALYZE SELECT 1 INTO OUTFILE 'f'", outfile},
        {"plain explain into a file", "EXPLAIN SELECT 1 INTO OUTFILE 'f'", std::nullopt},
        {"digit-led name hides no keyword", "SELECT 1 AS 0x1FINTO, 12INTO", std::nullopt},
        // The server-side READ ONLY setting is never switched off.
        {"compound switching read-only off",
         "BEGIN NOT ATOMIC SET SESSION TRANSACTION READ WRITE; DELETE FROM t; END", switchOff},
        {"compound in an executable comment",
         "/*! BEGIN NOT ATOMIC SET SESSION TRANSACTION READ WRITE; SELECT 1; END */", switchOff},
        {"compound with a label", "BEGIN NOT ATOMIC l: LOOP SET tx_read_only = 0; LEAVE l; END LOOP l; END",
         switchOff},
        {"compound opened by BEGIN alone", "BEGIN DELETE FROM t; END", "DELETE can change data."},
        {"begin work", "BEGIN WORK", std::nullopt},
        {"set transaction read write", "SET TRANSACTION READ WRITE", switchOff},
        {"set global transaction", "SET GLOBAL TRANSACTION READ WRITE", setSettings},
        {"read only switched on", "SET SESSION TRANSACTION READ ONLY", std::nullopt},
        {"switch set to one", "SET tx_read_only = 1", switchOff},
    };
    // The nullopt rows guard against refusing too much. 'a\'b' splits differently from mode to
    // mode, but no reading uncovers a forbidden clause, so it passes. In the same way 12INTO is
    // one token and hides no INTO, while 1.5INTO does contain the keyword.
    for (const auto& c : cases) EXPECT_EQ(SQL::readOnlyViolation(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace quarn
