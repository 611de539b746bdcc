#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/sql/sql.h"

namespace quarn {
namespace {

std::string show(const SQL::Risk& r) {
    if (auto* w = std::get_if<SQL::RiskWrite>(&r)) return "write: " + w->message;
    if (auto* d = std::get_if<SQL::RiskDestructive>(&r)) return "destructive: " + d->message;
    return "none";
}

TEST(SQLRules, Risk) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"drop table", "DROP TABLE t", "destructive: This DROP permanently removes table."},
        {"drop quoted", "DROP `x`", "destructive: This DROP permanently removes an object."},
        {"drop alone", "drop", "destructive: This DROP permanently removes an object."},
        {"truncate", "truncate t", "destructive: TRUNCATE deletes every row and can't be rolled back."},
        {"delete without where", "DELETE FROM t", "destructive: DELETE without WHERE removes every row in the table."},
        {"delete with where", "DELETE FROM t WHERE id = 1", "write: DELETE modifies the database."},
        {"where in subquery counts", "DELETE FROM t USING t JOIN (SELECT id FROM u WHERE x) s",
         "write: DELETE modifies the database."},
        {"update lower case", "update t set a = 1",
         "destructive: UPDATE without WHERE changes every row in the table."},
        {"alter", "ALTER TABLE t ADD c INT", "write: ALTER changes table structure and may lock a large table."},
        {"insert", "insert into t values (1)", "write: INSERT modifies the database."},
        {"grant", "GRANT ALL ON *.* TO x", "write: GRANT modifies the database."},
        {"load", "LOAD DATA INFILE 'x' INTO TABLE t", "write: LOAD modifies the database."},
        {"select with keyword in string", "SELECT 'DROP TABLE x'", "none"},
        {"comment only", "-- DELETE", "none"},
        {"call", "CALL p()", "none"},
        {"set", "SET @a = 1", "none"},
        {"executable comment", "/*!40101 DROP TABLE t */", "destructive: This DROP permanently removes table."},
        {"set statement for", "SET STATEMENT max_statement_time=1 FOR DELETE FROM t",
         "destructive: DELETE without WHERE removes every row in the table."},
    };
    for (const auto& c : cases) EXPECT_EQ(show(SQL::risk(c.text)), c.expected) << c.name;
}

TEST(SQLRules, ReadOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const std::string setSettings = "This SET changes server or account settings.";
    const std::string switchOff = "Read-only can't be switched off from a query.";
    const Case cases[] = {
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
        {"values into outfile", "VALUES ROW(1) INTO OUTFILE '/x'", "SELECT … INTO OUTFILE writes a file on the server."},
        {"with delete", "WITH x AS (SELECT 1) DELETE FROM t WHERE id IN (SELECT * FROM x)",
         "This WITH statement modifies rows."},
        {"with select", "WITH x AS (SELECT 'DELETE') SELECT * FROM x", std::nullopt},
        {"with into outfile", "WITH x AS (SELECT 1) SELECT * FROM x INTO OUTFILE '/tmp/f'",
         "SELECT … INTO OUTFILE writes a file on the server."},
        {"explain analyze select", "EXPLAIN ANALYZE SELECT 1", std::nullopt},
        {"explain analyze update", "EXPLAIN ANALYZE UPDATE t SET a = 1", "EXPLAIN ANALYZE runs the statement."},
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
        {"start read write", "START TRANSACTION READ WRITE", "READ WRITE transactions are off on this connection."},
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
        {"set statement for delete", "SET STATEMENT max_statement_time=1 FOR DELETE FROM t", "DELETE can change data."},
        {"set statement read only switch", "SET STATEMENT transaction_read_only=0 FOR SELECT 1", switchOff},
        {"compound that selects",
         "BEGIN NOT ATOMIC DECLARE x INT DEFAULT 0; lbl: WHILE x < 3 DO SELECT x; SET x = x + 1; END WHILE lbl; END",
         std::nullopt},
        {"compound that deletes", "BEGIN NOT ATOMIC SELECT 1; DELETE FROM t; END", "DELETE can change data."},
        {"compound branch", "BEGIN NOT ATOMIC IF (SELECT 1) THEN DROP TABLE t; END IF; END", "DROP can change data."},
        {"compound handler", "BEGIN NOT ATOMIC DECLARE CONTINUE HANDLER FOR SQLEXCEPTION INSERT INTO log VALUES (1); END",
         "INSERT can change data."},
        {"compound dynamic sql", "BEGIN NOT ATOMIC EXECUTE IMMEDIATE 'DELETE FROM t'; END", "EXECUTE can change data."},
    };
    for (const auto& c : cases) EXPECT_EQ(SQL::readOnlyViolation(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace quarn
