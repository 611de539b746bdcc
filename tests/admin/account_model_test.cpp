// Account names, grant scopes with their SQL, labels and order, grants, expiry texts and drafts.
#include "core/admin/account_model.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(AccountName, IdentitySQLAndSystem) {
    AccountName app{"app", "%"}, oneil{"o'neil", "10.0.0.%"};
    EXPECT_EQ(app.id(), "app@%");
    EXPECT_EQ(app.sql(), "'app'@'%'");
    EXPECT_EQ(oneil.id(), "o'neil@10.0.0.%");
    EXPECT_EQ(oneil.sql(), "'o''neil'@'10.0.0.%'");
    EXPECT_EQ((AccountName{"a\\b", "h"}.sql()), "'a\\\\b'@'h'");
    struct {
        const char* user;
        bool system;
    } cases[] = {{"mysql.sys", true}, {"mysql.infoschema", true}, {"mysqlx", false}, {"MySQL.sys", false}};
    for (const auto& c : cases) EXPECT_EQ((AccountName{c.user, "localhost"}.isSystem()), c.system) << c.user;
}

TEST(AccountName, Order) {
    EXPECT_TRUE((AccountName{"alice", "%"} < AccountName{"Bob", "%"}));
    EXPECT_FALSE((AccountName{"Bob", "%"} < AccountName{"alice", "%"}));
    EXPECT_TRUE((AccountName{"APP", "a"} < AccountName{"app", "b"}));
    EXPECT_FALSE((AccountName{"app", "b"} < AccountName{"APP", "a"}));
    EXPECT_FALSE((AccountName{"app", "%"} < AccountName{"app", "%"}));
}

TEST(GrantScope, SQLAndLabels) {
    struct Case {
        const char* name;
        GrantScope scope;
        std::string sql;
        std::string label;
    } cases[] = {
        {"global", GrantScope::global(), "*.*", "Everything (all databases)"},
        {"database", GrantScope::database("shop"), "`shop`.*", "shop"},
        {"backtick in a database name", GrantScope::database("we`ird"), "`we``ird`.*", "we`ird"},
        {"escaped underscore", GrantScope::database("my\\_db"), "`my\\_db`.*", "my_db"},
        {"percent pattern", GrantScope::database("app%"), "`app%`.*", "Databases matching app%"},
        {"escaped underscore and percent", GrantScope::database("app\\_%"), "`app\\_%`.*",
         "Databases matching app\\_%"},
        {"table", GrantScope::table("shop", "orders"), "`shop`.`orders`", "shop.orders"},
        {"function", GrantScope::routine("FUNCTION", "shop", "total"), "FUNCTION `shop`.`total`",
         "Function shop.total"},
        {"procedure", GrantScope::routine("PROCEDURE", "shop", "tidy"), "PROCEDURE `shop`.`tidy`",
         "Procedure shop.tidy"},
        // A kind that is neither never reaches SQL as written.
        {"unknown kind", GrantScope::routine("x; DROP", "s", "r"), "PROCEDURE `s`.`r`", "X; Drop s.r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.scope.sql(), c.sql) << c.name;
        EXPECT_EQ(c.scope.label(), c.label) << c.name;
    }
    EXPECT_EQ(GrantScope::routine("FUNCTION", "a", "b").level(), PrivilegeLevel::routine);
    EXPECT_EQ(privilegeLevel("table"), PrivilegeLevel::table);
    EXPECT_EQ(privilegeLevel("Table"), std::nullopt);
}

// A database picked by name grants that database alone: my_db must not reach myXdb.
TEST(GrantScope, NamedDatabaseEscapesWildcards) {
    struct {
        const char* name;
        const char* pattern;
    } cases[] = {{"my_db", "my\\_db"}, {"100%", "100\\%"}, {"a\\b", "a\\\\b"}, {"plain", "plain"}};
    for (const auto& c : cases) {
        auto s = GrantScope::namedDatabase(c.name);
        EXPECT_EQ(std::get<GrantScope::Database>(s.value).name, c.pattern) << c.name;
    }
    EXPECT_EQ(GrantScope::namedDatabase("my_db").label(), "my_db");
}

TEST(GrantScope, Order) {
    std::vector<GrantScope> sorted = {
        GrantScope::global(),           GrantScope::database("a_b"),
        GrantScope::database("a"),      GrantScope::database("Apple"),
        GrantScope::database("banana"), GrantScope::table("a", "b"),
        GrantScope::table("ab", "c"),   GrantScope::routine("FUNCTION", "a", "f"),
    };
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(sorted[i] < sorted[i + 1]) << sorted[i].sql() << " before " << sorted[i + 1].sql();
        EXPECT_FALSE(sorted[i + 1] < sorted[i]) << sorted[i + 1].sql();
    }
    EXPECT_FALSE(GrantScope::database("x") < GrantScope::database("x"));
}

TEST(PasswordExpiry, SQL) {
    struct {
        PasswordExpiry expiry;
        const char* sql;
    } cases[] = {{PasswordExpiry::serverDefault(), "PASSWORD EXPIRE DEFAULT"},
                 {PasswordExpiry::never(), "PASSWORD EXPIRE NEVER"},
                 {PasswordExpiry::days(90), "PASSWORD EXPIRE INTERVAL 90 DAY"},
                 {PasswordExpiry::days(0), "PASSWORD EXPIRE INTERVAL 1 DAY"},
                 {PasswordExpiry::days(-5), "PASSWORD EXPIRE INTERVAL 1 DAY"}};
    for (const auto& c : cases) EXPECT_EQ(c.expiry.sql(), c.sql);
}

TEST(SSLRequirement, TextsAndLabels) {
    EXPECT_EQ(storedText(SSLRequirement::ssl), "ANY");
    EXPECT_EQ(label(SSLRequirement::x509), "Client certificate (X509)");
    EXPECT_EQ(label(SSLRequirement::none), "Not required");
    EXPECT_EQ(sslRequirement("SPECIFIED"), SSLRequirement::specified);
    EXPECT_EQ(sslRequirement(""), SSLRequirement::none);
    EXPECT_EQ(sslRequirement("any"), std::nullopt);
}

TEST(ScopeGrant, EmptyAndHas) {
    ScopeGrant g{GrantScope::global(), {}, false, true, {}};
    EXPECT_FALSE(g.isEmpty());
    EXPECT_TRUE((ScopeGrant{GrantScope::global(), {}, false, false, {}}.isEmpty()));
    ScopeGrant all{GrantScope::global(), {}, true, false, {}};
    EXPECT_TRUE(all.has("SELECT"));
    ScopeGrant select{GrantScope::global(), {"SELECT"}, false, false, {}};
    EXPECT_TRUE(select.has("SELECT"));
    EXPECT_FALSE(select.has("select"));
}

TEST(AccountDraft, FromDetailsAndNew) {
    struct {
        std::optional<std::int64_t> lifetime;
        PasswordExpiry expiry;
    } cases[] = {{std::nullopt, PasswordExpiry::serverDefault()},
                 {0, PasswordExpiry::never()},
                 {180, PasswordExpiry::days(180)}};
    for (const auto& c : cases) {
        AccountDetails d(AccountName{"u", "%"});
        d.passwordLifetime = c.lifetime;
        AccountGrants g{
            {ScopeGrant{GrantScope::global(), {"SELECT"}, false, false, {}}}, {}, {"GRANT PROXY ON x"}};
        AccountDraft draft(d, g, {}, false);
        EXPECT_EQ(draft.expiry, c.expiry);
        EXPECT_EQ(draft.grants.size(), 1u);
        EXPECT_TRUE(draft.password.empty());
    }
    UserAdminCapabilities maria("10.11.6-MariaDB");
    auto role = AccountDraft::newUser(maria, true);
    EXPECT_TRUE(role.details.isRole);
    EXPECT_TRUE(role.details.locked);
    EXPECT_EQ(role.details.name, (AccountName{"", "%"}));
    EXPECT_EQ(role.details.plugin, "mysql_native_password");
    EXPECT_TRUE(role.isNew);
    auto user = AccountDraft::newUser(UserAdminCapabilities(), false);
    EXPECT_FALSE(user.details.locked);
    EXPECT_EQ(user.details.plugin, "caching_sha2_password");
    EXPECT_TRUE(user.details.hasPassword);
}

TEST(AccountDraft, GrantLookupAndUpdate) {
    auto d = AccountDraft::newUser(UserAdminCapabilities(), false);
    d.update(GrantScope::table("shop", "users"), [](ScopeGrant& g) { g.privileges.insert("SELECT"); });
    d.update(GrantScope::database("shop"), [](ScopeGrant&) {});
    ASSERT_EQ(d.grants.size(), 2u);
    EXPECT_EQ(d.grants[0].scope, GrantScope::database("shop"));
    EXPECT_TRUE(d.grants[0].isEmpty());
    EXPECT_FALSE(d.grant(GrantScope::database("Shop")).has_value());
    d.update(GrantScope::global(), [](ScopeGrant&) {});
    EXPECT_EQ(d.grants[0].scope, GrantScope::global());
    // A present scope stays where it is.
    d.update(GrantScope::table("shop", "users"), [](ScopeGrant& g) { g.privileges.clear(); });
    EXPECT_EQ(d.grants[2].scope, GrantScope::table("shop", "users"));
    EXPECT_EQ(d.grants.size(), 3u);
}

TEST(UserAdminPlanError, Message) {
    UserAdminPlanError e("Enter a user name.");
    EXPECT_STREQ(e.what(), "Enter a user name.");
    EXPECT_EQ(e, UserAdminPlanError("Enter a user name."));
}

}  // namespace
}  // namespace quarn
