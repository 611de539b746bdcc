/*
 * Pins down what is blotted out when SQL text or a server's error message may carry a password.
 * SQL::redactingSecrets works on a statement alone, while SQL::redactingEchoedSecrets takes a
 * message together with the statement that caused it and blots out what the message repeats. The
 * tests are tables of input and exact output, so a string masked needlessly fails just as a secret
 * left readable does. The later tests push the same function through shifted word positions and
 * very long input. All of them build their expectations from the two constants below.
 */
#include "core/sql/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// A std::string copy, so that the tables can write "text" + mask with plain literals on either
// side. The mask stands for the entire literal, quotes included: 'secret' becomes the mask, not a
// mask between quotes.
const std::string mask(SQL::secretMask);
// The result when a string or comment of a statement with secrets never closes. Where the secret
// ends is then unknown, so this text replaces the complete statement, even the harmless words
// before the open quote.
const std::string hidden(SQL::hiddenStatement);

// How much goes depends on the statement. GRANT, CREATE USER and ALTER USER with a word such as
// IDENTIFIED lose every string, so 'u'@'%' turns into two masks joined by @, while CREATE USER
// 'u'@'%' on its own stays whole. In a SELECT only the string tied to password goes: password='x'
// AND name = 'kept' loses 'x' and keeps 'kept'. The account rule ends with its statement, which is
// why the routine body row keeps the SELECT after the semicolon.
TEST(Redaction, AccountStatements) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Near the end, the bracket row shows overlapping strings merging. In [x'] 'secret' ['y] the
    // bracket reading finds only 'secret', while the plain reading finds x'] ' and then ' ['. Each
    // of those shares one quote with 'secret', so the three spans form one, and a single mask is
    // left between [ and y].
    const Case cases[] = {
        {"no secrets", "SELECT a AS 'x' FROM t ORDER BY 'y'", "SELECT a AS 'x' FROM t ORDER BY 'y'"},
        {"account statement without a password", "CREATE USER 'u'@'%'", "CREATE USER 'u'@'%'"},
        {"identified by", "CREATE USER u IDENTIFIED BY 'secret'", "CREATE USER u IDENTIFIED BY " + mask},
        {"escaped quote", "ALTER USER u IDENTIFIED BY 'se\\'cr''et' ACCOUNT LOCK",
         "ALTER USER u IDENTIFIED BY " + mask + " ACCOUNT LOCK"},
        {"double quoted", "create user u identified by \"s\\\"x\"", "create user u identified by " + mask},
        {"grant identified, every string", "GRANT x TO u IDENTIFIED XBY 'secret'",
         "GRANT x TO u IDENTIFIED XBY " + mask},
        {"word only ending in by", "SELECT password FROM t GROUP XBY 'kept'",
         "SELECT password FROM t GROUP XBY 'kept'"},
        {"unterminated", "CREATE USER u IDENTIFIED BY 'secret", hidden},
        {"unterminated executable comment", "/*!50706 ALTER USER u IDENTIFIED BY 'secret' ", hidden},
        {"unterminated after as", "SELECT password AS 'p", hidden},
        {"set password", "SET PASSWORD FOR u@h = 'secret'", "SET PASSWORD FOR u@h = " + mask},
        {"identified with as", "CREATE USER u IDENTIFIED WITH mysql_native_password AS '*ABC'",
         "CREATE USER u IDENTIFIED WITH mysql_native_password AS " + mask},
        {"alias after password column", "SELECT password AS 'p' FROM users",
         "SELECT password AS " + mask + " FROM users"},
        {"password compared", "SELECT id FROM users WHERE password='x' AND name = 'kept'",
         "SELECT id FROM users WHERE password=" + mask + " AND name = 'kept'"},
        {"password function", "SET PASSWORD = PASSWORD('secret')", "SET PASSWORD = PASSWORD(" + mask + ")"},
        {"old password function", "SET PASSWORD FOR u = OLD_PASSWORD('secret')",
         "SET PASSWORD FOR u = OLD_PASSWORD(" + mask + ")"},
        {"via using password", "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('secret') OR unix_socket",
         "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD(" + mask + ") OR unix_socket"},
        {"via using hash", "CREATE USER u IDENTIFIED VIA mysql_native_password USING '*ABC'",
         "CREATE USER u IDENTIFIED VIA mysql_native_password USING " + mask},
        {"master password", "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD = 'secret'",
         "CHANGE MASTER TO MASTER_HOST=" + mask + ", MASTER_PASSWORD = " + mask},
        {"named master connection", "CHANGE MASTER 'conn' TO MASTER_PASSWORD='secret'",
         "CHANGE MASTER " + mask + " TO MASTER_PASSWORD=" + mask},
        {"source password", "CHANGE REPLICATION SOURCE TO SOURCE_HOST='h', SOURCE_PASSWORD='secret'",
         "CHANGE REPLICATION SOURCE TO SOURCE_HOST=" + mask + ", SOURCE_PASSWORD=" + mask},
        {"start replica with a password", "START REPLICA USER='u' PASSWORD='secret'",
         "START REPLICA USER=" + mask + " PASSWORD=" + mask},
        {"introducer", "CREATE USER u IDENTIFIED BY _utf8mb4'secret'", "CREATE USER u IDENTIFIED BY " + mask},
        {"introducer in password function", "SET PASSWORD = PASSWORD(_latin1 'secret')",
         "SET PASSWORD = PASSWORD(" + mask + ")"},
        {"national string", "ALTER USER u IDENTIFIED BY N'secret'", "ALTER USER u IDENTIFIED BY " + mask},
        {"by password hash", "GRANT USAGE ON *.* TO u IDENTIFIED BY PASSWORD '*ABC'",
         "GRANT USAGE ON *.* TO u IDENTIFIED BY PASSWORD " + mask},
        {"grant, user names too", "GRANT SELECT ON db.* TO 'u'@'%' IDENTIFIED BY 'secret'",
         "GRANT SELECT ON db.* TO " + mask + "@" + mask + " IDENTIFIED BY " + mask},
        {"server options", "CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (USER 'u', PASSWORD 'secret')",
         "CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (USER " + mask + ", PASSWORD " + mask + ")"},
        {"alter server", "ALTER SERVER s OPTIONS (PASSWORD 'secret')",
         "ALTER SERVER s OPTIONS (PASSWORD " + mask + ")"},
        {"non-ascii text", "CREATE USER 'ü' IDENTIFIED BY 'é😀'",
         "CREATE USER " + mask + " IDENTIFIED BY " + mask},
        // Forms that a pattern needing a blank, or listing the clauses, misses.
        {"no blank before the string", "CREATE USER u IDENTIFIED BY'x'",
         "CREATE USER u IDENTIFIED BY" + mask},
        {"comment before the string", "ALTER USER u IDENTIFIED BY /* c */ 'x'",
         "ALTER USER u IDENTIFIED BY /* c */ " + mask},
        {"line break and comment", "ALTER USER u IDENTIFIED BY -- c\n'x'",
         "ALTER USER u IDENTIFIED BY -- c\n" + mask},
        {"replace clause", "ALTER USER u IDENTIFIED BY 'new' REPLACE 'old' RETAIN CURRENT PASSWORD",
         "ALTER USER u IDENTIFIED BY " + mask + " REPLACE " + mask + " RETAIN CURRENT PASSWORD"},
        {"set password replace", "SET PASSWORD FOR u = 'new' REPLACE 'old'",
         "SET PASSWORD FOR u = " + mask + " REPLACE " + mask},
        {"create or replace user", "CREATE OR REPLACE USER u@'%' IDENTIFIED BY 'x'",
         "CREATE OR REPLACE USER u@" + mask + " IDENTIFIED BY " + mask},
        {"set statement for", "SET STATEMENT max_statement_time=1 FOR ALTER USER u IDENTIFIED BY 'x'",
         "SET STATEMENT max_statement_time=1 FOR ALTER USER u IDENTIFIED BY " + mask},
        // What the server runs although it looks like a comment.
        {"executable comment", "/*!50706 ALTER USER u IDENTIFIED BY 'x' */",
         "/*!50706 ALTER USER u IDENTIFIED BY " + mask + " */"},
        {"mariadb executable comment", "/*M!100100 CREATE OR REPLACE USER u IDENTIFIED BY 'x' */",
         "/*M!100100 CREATE OR REPLACE USER u IDENTIFIED BY " + mask + " */"},
        {"statement word in a comment", "CREATE /*!80000 USER */ u IDENTIFIED BY 'x'",
         "CREATE /*!80000 USER */ u IDENTIFIED BY " + mask},
        {"dashes without a blank are code", "CREATE USER u IDENTIFIED BY --'x'",
         "CREATE USER u IDENTIFIED BY --" + mask},
        // Statements carried in strings, and routine bodies.
        {"prepared statement text", "PREPARE s FROM 'CREATE USER u IDENTIFIED BY ''x'''",
         "PREPARE s FROM " + mask},
        {"dynamic statement in pieces", "EXECUTE IMMEDIATE CONCAT('ALTER USER u IDENTIFIED BY ', '''x''')",
         "EXECUTE IMMEDIATE CONCAT(" + mask + ", " + mask + ")"},
        {"routine body", "CREATE PROCEDURE p() BEGIN CREATE USER u IDENTIFIED BY 'x'; SELECT 'kept'; END",
         "CREATE PROCEDURE p() BEGIN CREATE USER u IDENTIFIED BY " + mask + "; SELECT 'kept'; END"},
        // Read with and without backslash escapes, the strings of both readings go.
        {"quotes pair differently without escapes", "CREATE USER u IDENTIFIED BY 'a\\' , 'b'",
         "CREATE USER u IDENTIFIED BY " + mask + " , " + mask},
        {"secret after an escaped quote", "CREATE USER u IDENTIFIED BY 'x\\' OR ''secret'' OR '",
         "CREATE USER u IDENTIFIED BY " + mask},
        // MSSQL mode's brackets hide quotes from the plain reading, and the plain reading from them.
        {"brackets pair quotes differently", "CREATE USER u IDENTIFIED BY [x'] 'secret' ['y]",
         "CREATE USER u IDENTIFIED BY [" + mask + "y]"},  // x'…' is a hex literal
        {"double-quoted name under ANSI_QUOTES", "ALTER USER u IDENTIFIED BY \"x\\\" 'secret' \"",
         "ALTER USER u IDENTIFIED BY " + mask},
    };
    // Backslashes decide two of the rows. In 'a\' , 'b' a backslash escape would leave the last
    // quote open, so the expected text follows the other pairing, with two strings and two masks.
    // In 'x\' OR ''secret'' OR ' only the escaped pairing closes, as one string, and one mask
    // covers it all.
    for (const auto& c : cases) EXPECT_EQ(SQL::redactingSecrets(c.text), c.expected) << c.name;
}

// A server quotes the statement from the point of the error on, so the piece may begin or stop
// anywhere, even inside a password, and holds unescaped quotes of its own. Judged alone, 'FOO 'x''
// says nothing about secrets; it is the statement it came from, an ALTER USER with IDENTIFIED,
// that makes 'x' one.
TEST(Redaction, EchoedInMessages) {
    struct Case {
        const char* name;
        std::string statement;
        std::string message;
        std::string expected;
    };
    // Ends before the opening quote, because each row that uses it writes that quote itself. The
    // quotes around the echoed piece belong to the message and have to survive, while those around
    // a secret go with it.
    const std::string syntax =
        "ERROR 1064 (42000): You have an error in your SQL syntax; check the manual that corresponds to your "
        "MariaDB server version for the right syntax to use near ";
    // Three outcomes are covered. A piece found in the statement loses just its secret strings,
    // and one cut short keeps its dots after the mask. A piece that cannot be matched, such as
    // USERR u ID?NTIFIED, is masked entirely, since nothing tells which part of it is secret.
    // Outside a quoted piece, a secret string of the statement is masked wherever the message
    // repeats it, as with 'nobody'@'%' in error 1396.
    const Case cases[] = {
        {"syntax error quoting the statement", "CREATE USERR 'u'@'%' IDENTIFIED BY 'secret'",
         syntax + "'USERR 'u'@'%' IDENTIFIED BY 'secret'' at line 1",
         syntax + "'USERR " + mask + "@" + mask + " IDENTIFIED BY " + mask + "' at line 1"},
        {"quoted piece cut inside the password",
         "CREATEE USER 'uxx'@'%' IDENTIFIED BY "
         "'secretsecretsecretsecretsecretsecretsecretsecretsecretsecret'",
         syntax +
             "'CREATEE USER 'uxx'@'%' IDENTIFIED BY 'secretsecretsecretsecretsecretsecretsec...' at line 1",
         syntax + "'CREATEE USER " + mask + "@" + mask + " IDENTIFIED BY " + mask + "...' at line 1"},
        {"quoted piece after the password", "CREATE USER 'u'@'%' IDENTIFIED BY 'secret' ACCOUNT LOCKK",
         syntax + "'LOCKK' at line 1", syntax + "'LOCKK' at line 1"},
        {"piece that starts in a later line", "ALTER USER u\nIDENTIFIED BY 'secret'\nFOO 'x'",
         syntax + "'FOO 'x'' at line 3", syntax + "'FOO " + mask + "' at line 3"},
        {"piece not in the statement", "CREATE USERR u IDENTIFIED BY 'secret'",
         syntax + "'USERR u ID?NTIFIED' at line 1", syntax + "'" + mask + "' at line 1"},
        {"string repeated elsewhere", "ALTER USER 'nobody'@'%' IDENTIFIED BY 'secret'",
         "ERROR 1396 (HY000): Operation ALTER USER failed for 'nobody'@'%'",
         "ERROR 1396 (HY000): Operation ALTER USER failed for " + mask + "@" + mask},
        {"password kept out of a message about it", "SELECT password AS 'p' FROM users WHER 1",
         syntax + "'WHER 1' at line 1", syntax + "'WHER 1' at line 1"},
        {"statement without secrets", "SELECT 'secret' FROM t WHER 1", syntax + "'WHER 1' at line 1",
         syntax + "'WHER 1' at line 1"},
        {"unterminated password", "CREATE USER u IDENTIFIED BY 'secret", syntax + "''secret' at line 1",
         syntax + "'" + mask + "' at line 1"},
    };
    // The message comes first in the call, although the rows list the statement first; swapping
    // two strings would still compile.
    for (const auto& c : cases)
        EXPECT_EQ(SQL::redactingEchoedSecrets(c.message, c.statement), c.expected) << c.name;
}

// The search for the words that lead to secrets passes over long runs of other text quickly; a word
// is found whatever its case and wherever it starts.
TEST(Redaction, SecretWordsAtEveryOffset) {
    struct Case {
        const char* name;
        std::string statement;
        std::string expected;
    };
    // In the last row the word that makes the strings secret stands after them, so masking has to
    // reach back to the start of the statement and not just forward from the word.
    const Case cases[] = {
        {"set password", "SET PASSWORD = 'secret'", "SET PASSWORD = " + mask},
        {"lower case", "set password = 'secret'", "set password = " + mask},
        {"identified", "CREATE USER u IdEnTiFiEd BY 'secret'", "CREATE USER u IdEnTiFiEd BY " + mask},
        {"account statement, password word last", "ALTER USER 'u' 'secret' password",
         "ALTER USER " + mask + " " + mask + " password"},
    };
    // Leads of 0 to 23 blanks start the word at every position within a block of up to 24 bytes,
    // so a search that moves in steps cannot skip one. The trails put the end of the text 0, 1 or
    // 9 bytes further on; with 0 the last row's password is the very end of the input. That makes
    // 72 variants of each row.
    for (const auto& c : cases)
        for (std::size_t lead = 0; lead < 24; ++lead)
            for (std::size_t trail : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                // The blanks are expected back unchanged on both sides, so redaction may not trim
                // what it is given.
                const std::string pad(lead, ' '), tail(trail, ' ');
                EXPECT_EQ(SQL::redactingSecrets(pad + c.statement + tail), pad + c.expected + tail)
                    << c.name << " after " << lead << " blanks, " << trail << " after";
            }
    // Data that holds none of the words comes back as it is.
    const std::string data = "INSERT INTO t VALUES ('" + std::string(100000, 'x') + "')";
    // With no secret word present the 100000-byte string must survive, however long it is.
    EXPECT_EQ(SQL::redactingSecrets(data), data);
}

// A long statement holding PASSWORD is read in one pass, not once per match.
TEST(Redaction, LongStatements) {
    std::string values;
    // For k = 7 this appends ('u7', 'pw\'7'), so every row holds an escaped quote, and reading the
    // text without backslash escapes pairs the quotes quite differently.
    for (int k = 0; k < 200000; ++k)
        values += "('u" + std::to_string(k) + "', 'pw\\'" + std::to_string(k) + "'),";
    // Drops the comma after the last row.
    values.pop_back();
    const std::string insert = "INSERT INTO accounts (name, password) VALUES " + values;
    // Here password is a column name followed by a parenthesis, not by a string, and an INSERT is
    // no account statement, so all 400000 strings are kept.
    EXPECT_EQ(SQL::redactingSecrets(insert), insert);
    const std::string grant = "GRANT SELECT ON *.* TO u IDENTIFIED BY '" + std::string(1 << 20, 'x') + "'";
    // A secret of 1048576 characters shrinks to the same mask as a short one, so the output
    // doesn't give away its length.
    EXPECT_EQ(SQL::redactingSecrets(grant), "GRANT SELECT ON *.* TO u IDENTIFIED BY " + mask);
}

}  // namespace
}  // namespace quarn
