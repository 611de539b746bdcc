// The loader's readings of mysql.user rows, role members and client hosts, on result values laid
// out as the servers return them.
#include "core/admin/account_loader.h"

#include <gtest/gtest.h>

#include "core/mysql/mysql_client.h"

namespace quarn {
namespace {

using Cell = std::optional<std::string>;

QueryResult result(std::vector<std::string> columns, std::vector<QueryResult::Cells> rows) {
    QueryResult r;
    for (auto& c : columns) r.columns.push_back({c, "", "", "", false});
    r.rows = std::move(rows);
    return r;
}

TEST(AccountLoader, RowsOfMysqlUser) {
    // Columns in the case MySQL 8 writes them; MariaDB's view lacks the last ones.
    auto users = result(
        {"Host", "User", "plugin", "account_locked", "password_expired", "password_lifetime",
         "password_last_changed", "max_questions", "ssl_type", "authentication_string", "Password",
         "User_attributes", "is_role"},
        {
            {"%", "bob", "caching_sha2_password", "N", "N", Cell(), "2024-01-02 03:04:05", "12", "ANY",
             "$A$x", Cell(), R"({"metadata":{"comment":"ops"}})", Cell()},
            {"localhost", "Alice", "p", "y", "N", "0", Cell(), "x", "any", "", "*AB", "[]", "N"},
            {"%", "alice", "p", "Y", "Y", "90", Cell(), "+7", "", Cell(), "*AB",
             R"({"metadata":{"comment":3}})", Cell()},
            {"%", "gone", "p", "Y", "Y", "-1", Cell(), "", "X509", "", Cell(), "not json", Cell()},
            {"localhost", "mysql.sys", "p", "Y", "Y", Cell(), Cell(), Cell(), "SPECIFIED", "", Cell(), Cell(),
             Cell()},
            {"%", "reader", "p", "N", "N", Cell(), Cell(), Cell(), "bogus", "$A$y", Cell(), Cell(), "N"},
            {"", "mrole", "", Cell(), "N", Cell(), Cell(), Cell(), Cell(), "", Cell(), Cell(), "Y"},
        });
    std::vector<UserAdmin::RoleEdge> edges = {{AccountName{"reader", "%"}, AccountName{"bob", "%"}}};
    auto a = UserAdmin::accounts(users, edges);
    ASSERT_EQ(a.size(), 7u);
    struct Expect {
        const char* name;
        bool locked, expired, role, hasPassword;
        std::optional<std::int64_t> lifetime;
        std::int64_t maxQueries;
        SSLRequirement ssl;
        std::string comment;
    } expected[] = {
        {"bob@%", false, false, false, true, std::nullopt, 12, SSLRequirement::ssl, "ops"},
        // Lower-case y is not locked; an empty authentication_string does not fall back to Password.
        {"Alice@localhost", false, false, false, false, 0, 0, SSLRequirement::ssl, ""},
        // authentication_string NULL falls back to Password.
        {"alice@%", true, true, false, true, 90, 7, SSLRequirement::none, ""},
        {"gone@%", true, true, true, false, -1, 0, SSLRequirement::x509, ""},
        {"mysql.sys@localhost", true, true, false, false, std::nullopt, 0, SSLRequirement::specified, ""},
        {"reader@%", false, false, true, true, std::nullopt, 0, SSLRequirement::none, ""},
        {"mrole@", false, false, true, false, std::nullopt, 0, SSLRequirement::none, ""},
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(a[i].name.id(), e.name);
        EXPECT_EQ(a[i].locked, e.locked) << e.name;
        EXPECT_EQ(a[i].passwordExpired, e.expired) << e.name;
        EXPECT_EQ(a[i].isRole, e.role) << e.name;
        EXPECT_EQ(a[i].hasPassword, e.hasPassword) << e.name;
        EXPECT_EQ(a[i].passwordLifetime, e.lifetime) << e.name;
        EXPECT_EQ(a[i].maxQueries, e.maxQueries) << e.name;
        EXPECT_EQ(a[i].ssl, e.ssl) << e.name;
        EXPECT_EQ(a[i].comment, e.comment) << e.name;
    }
    EXPECT_EQ(a[0].passwordLastChanged, std::optional<std::string>("2024-01-02 03:04:05"));
    EXPECT_EQ(a[0].plugin, "caching_sha2_password");
    // A server without a column reads its default.
    auto bare = UserAdmin::accounts(result({"USER", "HOST"}, {{"x", "h"}}), {});
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].name, (AccountName{"x", "h"}));
    EXPECT_EQ(bare[0].maxQueries, 0);
    EXPECT_FALSE(bare[0].hasPassword);
}

// The TLS parts a specific requirement asks for are read with it.
TEST(AccountLoader, SpecificTLSRequirement) {
    auto users = result({"User", "Host", "ssl_type", "ssl_cipher", "x509_issuer", "x509_subject"},
                        {{"app", "%", "SPECIFIED", "AES256-SHA", "/CN=ca", "/CN=app"},
                         {"plain", "%", "", "", "", ""},
                         {"bare", "%", "SPECIFIED", Cell(), Cell(), Cell()}});
    auto a = UserAdmin::accounts(users, {});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].ssl, SSLRequirement::specified);
    EXPECT_EQ(a[0].sslCipher, "AES256-SHA");
    EXPECT_EQ(a[0].x509Issuer, "/CN=ca");
    EXPECT_EQ(a[0].x509Subject, "/CN=app");
    EXPECT_EQ(a[1].x509Issuer, "");
    EXPECT_EQ(a[2].ssl, SSLRequirement::specified);
    EXPECT_EQ(a[2].sslCipher, "");
}

TEST(AccountLoader, Members) {
    std::vector<UserAdmin::RoleEdge> edges = {
        {AccountName{"r", "%"}, AccountName{"bob", "%"}},
        {AccountName{"r", "%"}, AccountName{"Alice", "localhost"}},
        {AccountName{"r", "%"}, AccountName{"alice", "%"}},
        {AccountName{"R", "%"}, AccountName{"carol", "%"}},
    };
    auto m = UserAdmin::members(edges);
    ASSERT_EQ(m.size(), 2u);  // r and R are two roles
    EXPECT_EQ(m[(AccountName{"r", "%"})],
              (std::vector<AccountName>{{"alice", "%"}, {"Alice", "localhost"}, {"bob", "%"}}));
    EXPECT_EQ(m[(AccountName{"R", "%"})], (std::vector<AccountName>{{"carol", "%"}}));
    EXPECT_TRUE(UserAdmin::members({}).empty());
}

TEST(AccountLoader, HostMatches) {
    struct {
        const char* pattern;
        const char* client;
        bool matches;
    } cases[] = {
        {"%", "127.0.0.1:51234", true},
        {"localhost", "localhost", true},
        {"LOCALHOST", "localhost", true},
        {"10.0.0.%", "10.0.0.7:3306", true},
        {"10.0.0.%", "10.0.1.7:3306", false},
        {"10.9.9.9", "127.0.0.1:5", false},
        {"app_", "app1", true},
        {"app\\_", "app1", false},
        {"app\\_", "app_", true},
        {"%.example.com", "db.example.com:1", true},
        {"%.example.com", "example.com:1", false},
        {"::1", "::1", true},
        {"::1", "[::1]:4000", true},
        {"%%a%", "xxa", true},
        {"", "", true},
        {"", "h", false},
        // An IPv4 network with its mask holds the addresses of that network, and no host name.
        {"127.0.0.0/255.255.255.0", "127.0.0.1:5", true},
        {"127.0.0.0/255.255.255.0", "127.0.1.1:5", false},
        {"10.0.0.0/255.0.0.0", "10.200.3.4", true},
        {"10.0.0.0/255.0.0.0", "localhost", false},
        {"10.0.0.0/255.0.0.x", "10.0.0.0/255.0.0.x", true},  // not a mask: matched as written
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAdmin::hostMatches(c.pattern, c.client), c.matches) << c.pattern << " ~ " << c.client;
}

// The account a login is taken for: the user's own or an anonymous one, the most specific host
// first (a name over any wildcard, a later wildcard over an earlier one), a named account over an
// anonymous one of the same rank, and among equal ranks the host greater as bytes.
TEST(AccountLoader, SessionAccount) {
    struct {
        const char* name;
        std::vector<AccountName> accounts;
        const char* user;
        const char* client;
        std::optional<AccountName> expected;
    } cases[] = {
        {"exact address over %",
         {{"u", "%"}, {"u", "127.0.0.1"}},
         "u",
         "127.0.0.1:4000",
         AccountName{"u", "127.0.0.1"}},
        {"only % matches", {{"u", "%"}, {"u", "127.0.0.1"}}, "u", "10.1.1.1:4000", AccountName{"u", "%"}},
        {"later wildcard first",
         {{"u", "%"}, {"u", "1%"}, {"u", "127.%"}, {"u", "127.0.0.%"}},
         "u",
         "127.0.0.1:1",
         AccountName{"u", "127.0.0.%"}},
        {"equal rank: greater host",
         {{"u", "127.0.0.%"}, {"u", "127.0.0._"}},
         "u",
         "127.0.0.1:1",
         AccountName{"u", "127.0.0._"}},
        {"mask over wildcard",
         {{"u", "127.0.0._"}, {"u", "127.0.0.0/255.255.255.0"}},
         "u",
         "127.0.0.1:1",
         AccountName{"u", "127.0.0.0/255.255.255.0"}},
        {"address over mask",
         {{"u", "127.0.0.0/255.255.255.0"}, {"u", "127.0.0.1"}, {"u", "localhost"}},
         "u",
         "127.0.0.1:1",
         AccountName{"u", "127.0.0.1"}},
        {"anonymous on a more specific host wins",
         {{"u", "%"}, {"", "127.0.0.1"}},
         "u",
         "127.0.0.1:1",
         AccountName{"", "127.0.0.1"}},
        {"named wins an equal host", {{"", "%"}, {"u", "%"}}, "u", "127.0.0.1:1", AccountName{"u", "%"}},
        {"user names compare exactly",
         {{"U", "127.0.0.1"}, {"u", "%"}},
         "u",
         "127.0.0.1:1",
         AccountName{"u", "%"}},
        {"escaped wildcard is a name", {{"u", "a\\_b"}, {"u", "a_b"}}, "u", "a_b", AccountName{"u", "a\\_b"}},
        {"nothing matches", {{"u", "10.%"}, {"v", "%"}}, "u", "127.0.0.1:1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAdmin::sessionAccount(c.accounts, c.user, c.client), c.expected) << c.name;
}

}  // namespace
}  // namespace quarn
