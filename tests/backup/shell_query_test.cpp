// Statements through MySQL Shell without a server: which statements take this path, the script
// text, the command line, the connection-id marker and the decoding of the result line.
#include "core/backup/shell_query.h"

#include <gtest/gtest.h>

#include "core/storage/quarn_error.h"

namespace quarn {
namespace {

// The statement's first word decides, whatever its case, after leading white space and block
// comments are skipped. "CALLS" shows that the word has to end after CALL, and an empty text stays
// on the ordinary path.
TEST(ShellQuery, NeedsShell) {
    struct Case {
        const char* sql;
        bool expected;
    } cases[] = {{"call p()", true},
                 {"  \n CALL shop.p(1)", true},
                 {"/* x */ CALL p", true},
                 {"SELECT 1", false},
                 {"", false},
                 {"CALLS", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(ShellQuery::needsShell(c.sql), c.expected);
    }
}

TEST(ShellQuery, ScriptSelectsTheSchemaAndSendsTheStatementAsOneText) {
    // The inputs carry the characters that matter when text is put inside a Python literal: a
    // double quote, which must come out as \", a slash, which must stay as it is, and a backtick
    // in the schema name.
    const std::string s = ShellQuery::script("CALL p('a\"b/c')", "we`ird");
    EXPECT_TRUE(s.starts_with("import json, sys\nout = []\ntry:\n"));
    // The backtick is doubled by the Python code at run time, not by the generator: the literal
    // holds we`ird, and the statement sent is USE `we``ird`.
    EXPECT_NE(s.find("    if \"we`ird\":\n        session.run_sql(\"USE `\" + \"we`ird\".replace(\"`\", "
                     "\"``\") + \"`\")\n"),
              std::string::npos);
    EXPECT_NE(s.find("    res = session.run_sql(\"CALL p('a\\\"b/c')\")\n"), std::string::npos);
    EXPECT_TRUE(s.ends_with("    print(\"QUARN_ERROR \" + str(e).replace(\"\\n\", \" \"))"))
        << "no final line feed";
    // An empty schema still produces the "if", but Python takes an empty string as false, so no
    // USE is sent.
    EXPECT_NE(ShellQuery::script("CALL p()", "").find("    if \"\":\n"), std::string::npos);
}

TEST(ShellQuery, ArgumentsArePythonModeWithoutLogLevel) {
    ConnectionProfile p;
    p.user = "app";
    p.tls = ConnectionProfile::TLSMode::verifyIdentity;
    p.ssh.enabled = true;
    p.ssh.host = "bastion";
    EXPECT_EQ(ShellQuery::arguments(p, "127.0.0.1", 40001, true, "/s/x.py"),
              (std::vector<std::string>{"--uri", "mysql://app@127.0.0.1:40001", "--py", "--quiet-start=2",
                                        "--save-passwords=never", "--ssl-mode=VERIFY_CA",
                                        "--passwords-from-stdin", "--file", "/s/x.py"}));
    p.ssh.enabled = false;
    const auto direct = ShellQuery::arguments(p, "db", 3306, false, "/s/x.py");
    // Same positions as in the full list above: 5 is the TLS mode and 6 the password argument.
    // Without SSH the identity check stays in force.
    EXPECT_EQ(direct[5], "--ssl-mode=VERIFY_IDENTITY");
    EXPECT_EQ(direct[6], "--no-password");
}

// A number too large for 64 bits gives no id, just like a marker without digits; it is neither
// clamped nor thrown.
TEST(ShellQuery, ConnectionID) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"first line", "QUARN_CONN 42\nQUARN_JSON []", 42},
        {"after a warning", "WARNING: x\nQUARN_CONN 7", 7},
        {"no digits", "QUARN_CONN x", std::nullopt},
        {"overflow", "QUARN_CONN 99999999999999999999999", std::nullopt},
        {"beyond 4096 bytes", std::string(4096, 'x') + "QUARN_CONN 5", std::nullopt},
        {"none", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellQuery::connectionID(c.output), c.expected);
    }
}

// Lines are judged by how they start, and the last match wins. That is why a cell containing
// QUARN_ERROR inside the JSON line isn't taken for a failure. A carriage return is cut off with
// the line end, and no match gives an empty string.
TEST(ShellQuery, MarkerLineIsTheLastLineBeginningWithAMarker) {
    struct Case {
        const char* name;
        std::string output;
        std::string expected;
    } cases[] = {
        {"json", "QUARN_CONN 1\nQUARN_JSON []\n", "QUARN_JSON []"},
        {"an error after the json wins", "QUARN_JSON []\nQUARN_ERROR boom\n", "QUARN_ERROR boom"},
        {"the json after an error wins", "QUARN_ERROR boom\nQUARN_JSON [1]", "QUARN_JSON [1]"},
        {"a cell holding the error marker",
         "QUARN_JSON [{\"columns\":[\"a\"],\"rows\":[[\"QUARN_ERROR x\"]]}]\n",
         "QUARN_JSON [{\"columns\":[\"a\"],\"rows\":[[\"QUARN_ERROR x\"]]}]"},
        {"a marker not at a line start", "Warning: QUARN_ERROR x\n", ""},
        {"line ends with CR LF", "QUARN_JSON []\r\n", "QUARN_JSON []"},
        {"white space only", " \n\t\n", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellQuery::markerLine(c.output), c.expected);
    }
}

// A CALL ends with a status of its own. With result sets present, a status of 0 affected rows is
// dropped (three entries become two), while 3 affected rows are kept. A lone status stays, so the
// caller still gets one result.
TEST(ShellQuery, ParseDropsEmptyStatusResultsBesideResultSets) {
    struct Case {
        const char* name;
        std::string json;
        std::size_t results;
        std::vector<std::optional<std::int64_t>> affected;
    } cases[] = {
        {"two sets and a status of 0",
         R"([{"columns":["a"],"rows":[["1"]]},{"columns":["b","c"],"rows":[[null,"0xFF"]]},{"columns":[],"rows":[],"affected":0}])",
         2,
         {std::nullopt, std::nullopt}},
        {"a status above 0 stays",
         R"([{"columns":["a"],"rows":[]},{"columns":[],"rows":[],"affected":3}])",
         2,
         {std::nullopt, 3}},
        {"only a status", R"([{"columns":[],"rows":[],"affected":0}])", 1, {0}},
        {"nothing", "[]", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = ShellQuery::parse(c.json, "CALL p()", 0.5);
        // Must be fatal: the loop indexes c.affected, which has c.results entries, by the position
        // in results.
        ASSERT_EQ(results.size(), c.results);
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].affectedRows, c.affected[i]);
            EXPECT_EQ(results[i].sql, "CALL p()");
            EXPECT_EQ(results[i].elapsed, 0.5);
        }
    }
    const auto two = ShellQuery::parse(
        R"([{"columns":["a"],"rows":[["1"]]},{"columns":["b","c"],"rows":[[null,"0xFF"]]}])", "CALL p()", 0);
    EXPECT_EQ(two[1].columns[1].name, "c");
    // JSON null becomes an empty optional, distinct from an empty string, and "0xFF" stays text.
    EXPECT_EQ(two[1].rows[0], (QueryResult::Cells{std::nullopt, "0xFF"}));
    // Two kinds of bad input: text that isn't JSON, then valid JSON that lacks a needed key.
    EXPECT_ANY_THROW(ShellQuery::parse("{", "x", 0));
    EXPECT_ANY_THROW(ShellQuery::parse(R"([{"rows":[]}])", "x", 0)) << "columns is required";
}

}  // namespace
}  // namespace quarn
