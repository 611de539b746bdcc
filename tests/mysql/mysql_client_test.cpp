/*
 * Checks the client's decisions that need no server: which TLS settings a profile leads to, how a
 * cell's bytes become text, how many rows are kept, and which errors count as a stop. Most are
 * tables of cases run through MySQLClientRules, with the static helpers of MySQLClient tested the
 * same way. The address check and the login options belong together, since a host that is an IP
 * literal is passed on in a different field from a name. No state is shared between the tests, so
 * they can run in any order.
 */
#include "core/mysql/mysql_client.h"

#include <gtest/gtest.h>

#include "core/mysql/internal/mysql_client_rules.h"
#include "core/storage/quarn_error.h"
#include "platform/mysql/connection.h"

namespace quarn {
namespace {

TEST(MySQLClientRules, IsIPAddress) {
    struct Case {
        const char* input;
        bool expected;
    } cases[] = {
        {"127.0.0.1", true},  {"::1", true},    {"fe80::1", true},         {"2001:db8::8a2e:370:7334", true},
        {"localhost", false}, {"[::1]", false}, {"db.example.com", false}, {"256.1.1.1", false},
        {"1.2.3", false},     {"", false},      {" 127.0.0.1", false},     {"127.0.0.1:3306", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MySQLClient::isIPAddress(c.input), c.expected) << c.input;
}

// The mode decides whether TLS is used and verified, and the host decides which identity field is
// filled. The two are independent, so an IP literal goes without a server name even when nothing
// is verified.
TEST(MySQLClientRules, LoginOptionsFollowTheTLSModeAndHost) {
    using Mode = ConnectionProfile::TLSMode;
    struct Case {
        const char* name;
        Mode mode;
        std::string host;
        bool tls;
        bool verify;
        std::optional<std::string> serverName;
        std::optional<std::string> ipAddress;
    } cases[] = {
        {"disabled: no TLS at all", Mode::disabled, "db.example.com", false, false, {}, {}},
        {"preferred: encrypted, nothing verified",
         Mode::preferred,
         "db.example.com",
         true,
         false,
         "db.example.com",
         {}},
        {"verifyIdentity with a host name",
         Mode::verifyIdentity,
         "db.example.com",
         true,
         true,
         "db.example.com",
         {}},
        {"IPv4 literal: no server name", Mode::verifyIdentity, "127.0.0.1", true, true, {}, "127.0.0.1"},
        {"IPv6 literal: no server name", Mode::preferred, "::1", true, false, {}, "::1"},
        {"bracketed IPv6 is passed as a name", Mode::preferred, "[::1]", true, false, "[::1]", {}},
    };
    for (const auto& c : cases) {
        ConnectionProfile p;
        p.host = c.host;
        p.tls = c.mode;
        p.user = "app";
        p.defaultSchema = "shop";
        mysql::ConnectOptions o = MySQLClientRules::loginOptions(p);
        EXPECT_EQ(o.user, "app") << c.name;
        EXPECT_EQ(o.database, "shop") << c.name;
        // The password stays unset here, as the profile passed in carries none; whoever opens the
        // connection has to add it.
        EXPECT_FALSE(o.password.has_value()) << c.name;
        ASSERT_EQ(o.tls.has_value(), c.tls) << c.name;
        // Must come before the checks below, which dereference `tls`; it is absent when the mode
        // is disabled.
        if (!c.tls) continue;
        EXPECT_EQ(o.tls->verify, c.verify) << c.name;
        EXPECT_EQ(o.requireTLS, c.verify) << c.name << ": only verified TLS refuses a plain server";
        EXPECT_EQ(o.tls->serverName, c.serverName) << c.name;
        EXPECT_EQ(o.tls->ipAddress, c.ipAddress) << c.name;
    }
}

// The order of the rules matters: a zero byte turns the whole value into hex, and only values
// without one are repaired as UTF-8. The 64-byte limit applies to the hex form.
TEST(MySQLClientRules, CellTexts) {
    std::string hundred(100, '\xAB');
    // The single zero byte is what switches this value to hex. The other bytes are 0xAB, which as
    // text would have been repaired instead.
    hundred[10] = '\0';
    std::string sixtyFour(64, '\x01');
    sixtyFour[0] = '\0';
    std::string e64 = "0x00";
    for (int i = 1; i < 64; ++i) e64 += "01";
    std::string e100 = "0x";
    // Only the first 64 of the 100 bytes are shown. Index 10 is the zero byte and lies within
    // them, so it appears as "00" in its place.
    for (int i = 0; i < 64; ++i) e100 += i == 10 ? "00" : "AB";
    e100 += "\xE2\x80\xA6";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain text", "hello", "hello"},
        {"empty", "", ""},
        {"valid multi-byte text", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x90\xAC",
         "gr\xC3\xBC\xC3\x9F \xF0\x9F\x90\xAC"},
        {"invalid byte repaired",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence repaired", "x\xE2\x82", "x\xEF\xBF\xBD"},
        {"surrogate encoding repaired", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"single zero byte", std::string(1, '\0'), "0x00"},
        {"zero byte among text", std::string("ab\0c", 4), "0x61620063"},
        {"exactly 64 bytes: no ellipsis", sixtyFour, e64},
        {"100 bytes: 64 shown and an ellipsis", hundred, e100},
    };
    for (const auto& c : cases) EXPECT_EQ(MySQLClientRules::cellText(c.input), c.expected) << c.name;
}

// RowBox collects rows up to a limit and records whether more came. It takes the columns from the
// first row it is given, even one it does not keep, so limit 0 still yields columns while no rows
// yield none.
TEST(MySQLClientRules, RowBoxLimits) {
    std::vector<mysql::ColumnDefinition> defs(2);
    defs[0].name = "id";
    defs[0].orgName = "id";
    defs[0].orgTable = "users";
    defs[0].table = "u";
    defs[0].schema = "app";
    // Only the first column carries the flag; the second keeps its defaults and must come out as
    // no key.
    defs[0].flags = mysql::primaryKeyFlag;
    defs[1].name = "n";
    std::vector<std::optional<std::string_view>> values = {"1", std::nullopt};
    struct Case {
        const char* name;
        std::int64_t limit;
        int rows;
        std::size_t kept;
        bool truncated;
    } cases[] = {
        {"exactly the limit", 3, 3, 3, false},
        {"one past the limit", 3, 4, 3, true},
        {"under the limit", 3, 1, 1, false},
        {"limit 0 keeps nothing", 0, 2, 0, true},
        {"negative limit keeps nothing", -1, 1, 0, true},
        {"no rows", 5, 0, 0, false},
    };
    for (const auto& c : cases) {
        MySQLClientRules::RowBox box;
        box.limit = c.limit;
        // With limit 3, rows 1 to 3 are kept and a fourth sets `truncated` without being stored. A
        // negative limit behaves like 0.
        for (int i = 0; i < c.rows; ++i) box.append(mysql::Row{defs, values});
        EXPECT_EQ(box.rows.size(), c.kept) << c.name;
        EXPECT_EQ(box.truncated, c.truncated) << c.name;
        EXPECT_EQ(box.columns.empty(), c.rows == 0) << c.name;
        if (c.rows > 0) {
            // The table is the original "users", not the alias "u" that the query used.
            EXPECT_EQ(box.columns[0], (QueryResult::Column{"id", "app", "users", "id", true})) << c.name;
            EXPECT_FALSE(box.columns[1].isPrimaryKey) << c.name;
        }
        if (c.kept > 0) {
            EXPECT_EQ(box.rows[0][0], "1") << c.name;
            EXPECT_FALSE(box.rows[0][1].has_value()) << c.name;
        }
    }
}

// An error counts as interrupted by its type or code, or by the server's words in any letter case.
// Text in connection errors must not count: port 41317 contains 1317, and a host name can contain
// the words.
TEST(MySQLClientRules, IsInterrupted) {
    struct Case {
        const char* name;
        // Held as exception_ptr because the rows mix unrelated exception types. Rethrowing gives
        // the function the real type, which a copy stored as std::exception would have lost.
        std::exception_ptr error;
        bool expected;
    } cases[] = {
        {"the core's interrupted", std::make_exception_ptr(QuarnError::interrupted()), true},
        {"server error 1317",
         std::make_exception_ptr(mysql::Error::server(1317, "70100", "Query execution was interrupted")),
         true},
        {"the words in another case",
         std::make_exception_ptr(std::runtime_error("QUERY EXECUTION WAS INTERRUPTED")), true},
        {"another server error",
         std::make_exception_ptr(mysql::Error::server(1146, "42S02", "Table doesn't exist")), false},
        {"the core's cancelled", std::make_exception_ptr(QuarnError::cancelled()), false},
        {"a lost connection at a port holding 1317",
         std::make_exception_ptr(mysql::Error(mysql::Error::Kind::closed,
                                              "Lost connection to the MySQL server at "
                                              "127.0.0.1:41317: the server closed the connection.")),
         false},
        {"a timeout at a host named for the words",
         std::make_exception_ptr(mysql::Error(mysql::Error::Kind::timeout,
                                              "Timed out waiting for the MySQL server at "
                                              "execution-was-interrupted.example:3306.")),
         false},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(MySQLClient::isInterrupted(e), c.expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace quarn
