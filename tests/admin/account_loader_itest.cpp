// Account administration against the harness's MariaDB: plans run and read back by SHOW GRANTS
// and the loader, a re-plan of an unedited account that plans nothing, every SHOW GRANTS form read
// back into the grants it was made with, lock and expiry, roles, plugins kept across a password
// change, column grants kept across a REVOKE, sessions, masking and the preflight message.
// Accounts are made and dropped by the tests; databases are made once and never dropped.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/admin/account_loader.h"
#include "core/admin/account_planner.h"
#include "core/admin/passwords.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/query_log.h"
#include "core/sql/redaction.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

using quarn::test::MariaDB;

class AccountAdmin : public ::testing::Test {
  protected:
    // The statement log's journal goes to a data folder of the suite's own.
    static void SetUpTestSuite() { home = std::make_unique<quarn::test::ScopedDataFolder>(); }
    static void TearDownTestSuite() { home.reset(); }
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        admin = login(db.adminUser, db.adminPassword);
        caps = UserAdminCapabilities(admin->strings("SELECT VERSION()").at(0).at(0).value_or(""));
        for (const char* s :
             {"CREATE DATABASE IF NOT EXISTS adm_my_db", "CREATE DATABASE IF NOT EXISTS adm_myXdb",
              "CREATE DATABASE IF NOT EXISTS `adm_app_1`", "CREATE DATABASE IF NOT EXISTS `adm_we``ird`",
              "CREATE TABLE IF NOT EXISTS adm_my_db.t (a INT, b INT)",
              "CREATE TABLE IF NOT EXISTS adm_myXdb.t (a INT, b INT)",
              "CREATE PROCEDURE IF NOT EXISTS adm_my_db.tidy() BEGIN END",
              "CREATE FUNCTION IF NOT EXISTS adm_my_db.total() RETURNS INT RETURN 1"})
            admin->query(s, 10);
        dropAccounts();
    }
    void TearDown() override {
        if (admin) dropAccounts();
    }
    void dropAccounts() {
        for (const char* s :
             {"DROP USER IF EXISTS 'adm_app'@'%', 'adm_app'@'10.9.9.9', 'adm_o''neil'@'%', "
              "'adm_cols'@'%', 'adm_chain'@'%', 'adm_ed'@'%', 'adm_forms'@'%', 'adm_nosel'@'%', "
              "'adm_plain'@'localhost'",
              "DROP ROLE IF EXISTS adm_role", "DROP ROLE IF EXISTS adm_role2"})
            admin->query(s, 10);
    }
    std::shared_ptr<MySQLClient> login(const std::string& user, const std::string& password) {
        return MySQLClient::connect(db.profile(user), password, std::nullopt);
    }
    void run(const std::vector<std::string>& statements) {
        for (const auto& s : statements) admin->query(s, 10);
    }
    AccountDetails details(const AccountName& name) {
        auto snap = UserAdmin::load(*admin, caps);
        for (const auto& a : snap.accounts)
            if (a.name == name) return a;
        ADD_FAILURE() << "account not listed: " << name.id();
        return AccountDetails(name);
    }
    AccountDraft draft(const AccountName& name) {
        return UserAdmin::loadDraft(details(name), *admin, caps).first;
    }
    std::set<std::string> known() {
        std::set<std::string> out;
        for (const auto& p : UserAdmin::load(*admin, caps).privileges) out.insert(p.name);
        return out;
    }

    MariaDB db;
    std::shared_ptr<MySQLClient> admin;
    UserAdminCapabilities caps;
    static inline std::unique_ptr<quarn::test::ScopedDataFolder> home;
};

// Plan, run, read back, and a re-plan of the unedited account plans nothing.
TEST_F(AccountAdmin, PlanRunReadBackAndReplan) {
    ASSERT_TRUE(caps.isMariaDB);
    AccountDraft d = AccountDraft::newUser(caps, false);
    d.details.name = {"adm_app", "%"};
    d.password = UserAdminSQL::generatePassword(20);
    d.details.ssl = SSLRequirement::none;
    d.details.maxQueries = 100;
    d.details.maxUserConnections = 4;
    d.expiry = PasswordExpiry::days(30);
    d.grants = {
        {GrantScope::global(), {"PROCESS", "RELOAD"}, false, false, {}},
        {GrantScope::namedDatabase("adm_my_db"), {"SELECT", "INSERT"}, false, true, {}},
        {GrantScope::database("adm\\_app\\_%"), {"SELECT"}, false, false, {}},
        {GrantScope::table("adm_myXdb", "t"), {"UPDATE"}, false, false, {}},
        {GrantScope::routine("PROCEDURE", "adm_my_db", "tidy"), {"EXECUTE"}, false, false, {}},
        {GrantScope::routine("FUNCTION", "adm_my_db", "total"),
         {"EXECUTE", "ALTER ROUTINE"},
         false,
         false,
         {}},
    };
    std::sort(d.grants.begin(), d.grants.end(),
              [](const auto& a, const auto& b) { return a.scope < b.scope; });
    auto statements = UserAdminSQL::plan(std::nullopt, d, caps, known());
    ASSERT_FALSE(statements.empty());
    run(statements);

    AccountDetails read = details({"adm_app", "%"});
    EXPECT_EQ(read.plugin, "mysql_native_password");
    EXPECT_EQ(read.maxQueries, 100);
    EXPECT_EQ(read.maxUserConnections, 4);
    EXPECT_EQ(read.passwordLifetime, 30);
    EXPECT_FALSE(read.locked);
    EXPECT_FALSE(read.isRole);
    AccountDraft back = UserAdmin::loadDraft(read, *admin, caps).first;
    EXPECT_EQ(back.grants, d.grants);
    EXPECT_EQ(UserAdminSQL::plan(back, back, caps, known()), std::vector<std::string>{});

    auto create = UserAdmin::showCreate(*admin, read.name);
    ASSERT_TRUE(create);
    EXPECT_NE(create->find("PASSWORD EXPIRE INTERVAL 30 DAY"), std::string::npos) << *create;
    EXPECT_EQ(create->find("ACCOUNT LOCK"), std::string::npos) << *create;
    EXPECT_EQ(create->find("PASSWORD '*"), std::string::npos) << *create;

    // The generated password logs in over TCP, and the statement log never saw it.
    auto user = login("adm_app", d.password);
    std::size_t logged = 0;
    for (const auto& e : QueryLog::shared().entries()) {
        EXPECT_EQ(e.sql.find(d.password), std::string::npos) << e.sql;
        logged += e.sql.starts_with("CREATE USER ") ? 1 : 0;
    }
    EXPECT_GE(logged, 1u);
    EXPECT_EQ(user->strings("SELECT CURRENT_USER()").at(0).at(0), std::optional<std::string>("adm_app@%"));
}

// A grant on a database picked by name reaches that database alone.
TEST_F(AccountAdmin, NamedDatabaseGrantReachesNoOther) {
    AccountDraft d = AccountDraft::newUser(caps, false);
    d.details.name = {"adm_app", "%"};
    d.password = UserAdminSQL::generatePassword(16);
    d.update(GrantScope::namedDatabase("adm_my_db"), [](ScopeGrant& g) { g.privileges.insert("SELECT"); });
    run(UserAdminSQL::plan(std::nullopt, d, caps));
    auto user = login("adm_app", d.password);
    EXPECT_NO_THROW(user->query("SELECT * FROM adm_my_db.t", 10));
    EXPECT_THROW(user->query("SELECT * FROM adm_myXdb.t", 10), std::exception);
}

// Every grant form MariaDB writes, read back into the grants it was made with.
TEST_F(AccountAdmin, EveryShowGrantsFormReadsBack) {
    run({"CREATE ROLE adm_role", "GRANT SELECT ON adm_my_db.* TO adm_role",
         "CREATE USER 'adm_forms'@'%' IDENTIFIED BY 'pw-forms' REQUIRE SSL WITH MAX_QUERIES_PER_HOUR 10 "
         "MAX_USER_CONNECTIONS 3 ACCOUNT LOCK PASSWORD EXPIRE",
         "GRANT SELECT, RELOAD ON *.* TO 'adm_forms'@'%'",
         "GRANT SELECT, INSERT ON `adm\\_app%`.* TO 'adm_forms'@'%' WITH GRANT OPTION",
         "GRANT ALL PRIVILEGES ON `adm\\_my\\_db`.* TO 'adm_forms'@'%'",
         "GRANT SELECT (a, b), UPDATE (b) ON adm_myXdb.t TO 'adm_forms'@'%'",
         "GRANT EXECUTE ON PROCEDURE adm_my_db.tidy TO 'adm_forms'@'%'",
         "GRANT EXECUTE, ALTER ROUTINE ON FUNCTION adm_my_db.total TO 'adm_forms'@'%'",
         "GRANT SELECT ON `adm_we``ird`.* TO 'adm_forms'@'%'",
         "GRANT adm_role TO 'adm_forms'@'%' WITH ADMIN OPTION",
         "SET DEFAULT ROLE adm_role FOR 'adm_forms'@'%'"});
    AccountName forms{"adm_forms", "%"};
    auto [grants, lines] = UserAdmin::grants(*admin, forms);
    using Cols = std::map<std::string, std::vector<std::string>>;
    std::vector<ScopeGrant> expected = {
        {GrantScope::global(), {"SELECT", "RELOAD"}, false, false, {}},
        {GrantScope::database("adm\\_app%"), {"SELECT", "INSERT"}, false, true, {}},
        {GrantScope::database("adm\\_my\\_db"), {}, true, false, {}},
        {GrantScope::database("adm_we`ird"), {"SELECT"}, false, false, {}},
        {GrantScope::table("adm_myXdb", "t"),
         {},
         false,
         false,
         Cols{{"SELECT", {"a", "b"}}, {"UPDATE", {"b"}}}},
        {GrantScope::routine("FUNCTION", "adm_my_db", "total"),
         {"EXECUTE", "ALTER ROUTINE"},
         false,
         false,
         {}},
        {GrantScope::routine("PROCEDURE", "adm_my_db", "tidy"), {"EXECUTE"}, false, false, {}},
    };
    ASSERT_EQ(grants.scopes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto got = grants.scopes[i];
        for (auto& [p, cols] : got.columnPrivileges)
            std::sort(cols.begin(), cols.end());  // the server's column order
        EXPECT_EQ(got, expected[i]) << expected[i].scope.sql();
    }
    EXPECT_EQ(grants.roles, (std::vector<RoleGrant>{{AccountName{"adm_role", "%"}, true}}));
    EXPECT_EQ(grants.unsupported,
              (std::vector<std::string>{"SET DEFAULT ROLE `adm_role` FOR `adm_forms`@`%`"}));
    // The hash of the IDENTIFIED clause is masked in the lines handed back.
    bool sawMask = false;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("PASSWORD '*"), std::string::npos) << l;
        sawMask |= l.find(SQL::secretMask) != std::string::npos;
    }
    EXPECT_TRUE(sawMask);

    AccountDetails d = details(forms);
    EXPECT_TRUE(d.locked);
    EXPECT_TRUE(d.passwordExpired);
    EXPECT_EQ(d.ssl, SSLRequirement::ssl);
    EXPECT_EQ(d.maxQueries, 10);
    EXPECT_EQ(d.maxUserConnections, 3);
    auto create = UserAdmin::showCreate(*admin, forms);
    ASSERT_TRUE(create);
    EXPECT_NE(create->find("ACCOUNT LOCK"), std::string::npos) << *create;
    EXPECT_NE(create->find("PASSWORD EXPIRE"), std::string::npos) << *create;
    EXPECT_EQ(create->find("*0"), std::string::npos) << *create;
    EXPECT_NE(create->find(SQL::secretMask), std::string::npos) << *create;

    // The role is listed, and its own grants read without SHOW GRANTS FOR 'adm_role'@''.
    auto role = details({"adm_role", ""});
    EXPECT_TRUE(role.isRole);
    auto roleGrants = UserAdmin::grants(*admin, role.name).first;
    ASSERT_EQ(roleGrants.scopes.size(), 2u);
    EXPECT_EQ(roleGrants.scopes[1],
              (ScopeGrant{GrantScope::database("adm_my_db"), {"SELECT"}, false, false, {}}));

    // A grant planned for the role names it as MariaDB does, without a host.
    AccountDraft roleDraft = UserAdmin::loadDraft(role, *admin, caps).first;
    AccountDraft roleEdit = roleDraft;
    roleEdit.update(GrantScope::namedDatabase("adm_myXdb"),
                    [](ScopeGrant& g) { g.privileges.insert("INSERT"); });
    auto roleStatements = UserAdminSQL::plan(roleDraft, roleEdit, caps, known());
    EXPECT_EQ(roleStatements, std::vector<std::string>{"GRANT INSERT ON `adm\\_myXdb`.* TO 'adm_role'"});
    run(roleStatements);
    AccountDraft roleBack = UserAdmin::loadDraft(role, *admin, caps).first;
    EXPECT_EQ(roleBack.grants, roleEdit.grants);
    EXPECT_EQ(UserAdminSQL::plan(roleBack, roleBack, caps, known()), std::vector<std::string>{});

    // Unlocking and a new expiry come back through the same reads.
    AccountDraft old = UserAdmin::loadDraft(d, *admin, caps).first;
    AccountDraft edited = old;
    edited.details.locked = false;
    edited.expiry = PasswordExpiry::days(45);
    run(UserAdminSQL::plan(old, edited, caps, known()));
    AccountDetails after = details(forms);
    EXPECT_FALSE(after.locked);
    EXPECT_EQ(after.passwordLifetime, 45);
    auto create2 = UserAdmin::showCreate(*admin, forms);
    ASSERT_TRUE(create2);
    EXPECT_EQ(create2->find("ACCOUNT LOCK"), std::string::npos) << *create2;
    // An expired password is all MariaDB's SHOW CREATE USER says of expiry; the lifetime is read above.
    // Roles held are kept as they are; changing them is refused by name on this server.
    AccountDraft again = UserAdmin::loadDraft(details(forms), *admin, caps).first;
    EXPECT_EQ(UserAdminSQL::plan(again, again, caps, known()), std::vector<std::string>{});
    again.roles.clear();
    EXPECT_THROW(UserAdminSQL::plan(UserAdmin::loadDraft(details(forms), *admin, caps).first, again, caps),
                 UserAdminPlanError);
}

// A login's own SHOW GRANTS lists the grants of its active roles: they are not merged into it.
TEST_F(AccountAdmin, GrantsOfHeldRolesAreNotMerged) {
    run({"CREATE ROLE adm_role2", "GRANT SELECT ON adm_myXdb.* TO adm_role2",
         "CREATE USER 'adm_plain'@'localhost' IDENTIFIED BY 'pw'",
         "GRANT adm_role2 TO 'adm_plain'@'localhost'",
         "SET DEFAULT ROLE adm_role2 FOR 'adm_plain'@'localhost'"});
    std::vector<std::string> lines;
    for (const auto& row : admin->strings("SHOW GRANTS FOR 'adm_plain'@'localhost'"))
        lines.push_back(*row.at(0));
    lines.push_back(
        "GRANT SELECT ON `adm_myXdb`.* TO `adm_role2`");  // as a login sees it with the role active
    auto merged = AccountGrants::parse(lines, AccountName{"adm_plain", "localhost"});
    ASSERT_EQ(merged.scopes.size(), 1u);
    EXPECT_EQ(merged.scopes[0].scope, GrantScope::global());
    EXPECT_EQ(merged.roles, (std::vector<RoleGrant>{{AccountName{"adm_role2", "%"}, false}}));
}

// A password change keeps the plugins MariaDB has for the account.
TEST_F(AccountAdmin, PasswordChangeKeepsThePlugin) {
    run(
        {"CREATE USER 'adm_chain'@'%' IDENTIFIED VIA unix_socket OR mysql_native_password USING "
         "PASSWORD('old-pw')"});
    AccountName chain{"adm_chain", "%"};
    AccountDraft old = draft(chain);
    EXPECT_EQ(old.details.plugin, "unix_socket OR mysql_native_password");
    AccountDraft edited = old;
    edited.password = "new-pw";
    run(UserAdminSQL::plan(old, edited, caps));
    EXPECT_EQ(details(chain).plugin, "unix_socket OR mysql_native_password");
    EXPECT_NO_THROW(login("adm_chain", "new-pw"));

    bool ed25519 = false;
    for (const auto& p : UserAdmin::load(*admin, caps).plugins) ed25519 |= p == "ed25519";
    if (!ed25519) {
        try {
            admin->query("INSTALL SONAME 'auth_ed25519'", 10);
            ed25519 = true;
        } catch (const std::exception& e) {
            std::cout << "ed25519 not available here: " << e.what() << "\n";
        }
    }
    if (!ed25519) return;
    AccountDraft d = AccountDraft::newUser(caps, false);
    d.details.name = {"adm_ed", "%"};
    d.details.plugin = "ed25519";
    d.password = "first";
    run(UserAdminSQL::plan(std::nullopt, d, caps));
    AccountDraft ed = draft({"adm_ed", "%"});
    EXPECT_EQ(ed.details.plugin, "ed25519");
    AccountDraft changed = ed;
    changed.password = "second";
    run(UserAdminSQL::plan(ed, changed, caps));
    EXPECT_EQ(details({"adm_ed", "%"}).plugin, "ed25519");
    // A plugin change MariaDB's statements here can't make is refused, not dropped.
    changed = ed;
    changed.details.plugin = "mysql_native_password";
    changed.password = "third";
    EXPECT_THROW(UserAdminSQL::plan(ed, changed, caps), UserAdminPlanError);
}

// Taking a table-wide privilege away keeps the column grants of it that the edit kept (MariaDB's
// REVOKE takes them with it). Under ALL PRIVILEGES the server shows no column grants, so none are kept.
TEST_F(AccountAdmin, RevokeAllKeepsColumnGrants) {
    run({"CREATE USER 'adm_cols'@'%' IDENTIFIED BY 'pw'",
         "GRANT SELECT, INSERT ON adm_my_db.t TO 'adm_cols'@'%'",
         "GRANT UPDATE (a), SELECT (b) ON adm_my_db.t TO 'adm_cols'@'%'"});
    AccountName cols{"adm_cols", "%"};
    AccountDraft old = draft(cols);
    AccountDraft edited = old;
    edited.update(GrantScope::table("adm_my_db", "t"), [](ScopeGrant& g) { g.privileges = {"INSERT"}; });
    auto statements = UserAdminSQL::plan(old, edited, caps, known());
    EXPECT_EQ(statements,
              (std::vector<std::string>{"REVOKE SELECT ON `adm_my_db`.`t` FROM 'adm_cols'@'%'",
                                        "GRANT SELECT (`b`) ON `adm_my_db`.`t` TO 'adm_cols'@'%'"}));
    run(statements);
    AccountDraft after = draft(cols);
    auto t = after.grant(GrantScope::table("adm_my_db", "t"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->privileges, std::set<std::string>{"INSERT"});
    EXPECT_EQ(t->columnPrivileges,
              (std::map<std::string, std::vector<std::string>>{{"SELECT", {"b"}}, {"UPDATE", {"a"}}}));
    EXPECT_EQ(UserAdminSQL::plan(after, after, caps, known()), std::vector<std::string>{});
}

// The sessions of an account: its user on a host the account matches, never the user name alone.
TEST_F(AccountAdmin, SessionsMatchUserAndHost) {
    run({"CREATE USER 'adm_app'@'%' IDENTIFIED BY 'pw'",
         "CREATE USER 'adm_app'@'10.9.9.9' IDENTIFIED BY 'pw'"});
    auto one = login("adm_app", "pw");
    auto two = login("adm_app", "pw");
    auto ids = UserAdmin::sessions(*admin, {"adm_app", "%"});
    std::sort(ids.begin(), ids.end());
    std::vector<std::int64_t> expected{*one->connectionID(), *two->connectionID()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(UserAdmin::sessions(*admin, {"adm_app", "10.9.9.9"}).empty());
    EXPECT_TRUE(UserAdmin::sessions(*admin, {"adm_nobody", "%"}).empty());
}

// A login that can't read mysql.user gets the preflight message and nothing else is asked.
TEST_F(AccountAdmin, PreflightWithoutSelectOnMysqlUser) {
    run({"CREATE USER 'adm_nosel'@'%' IDENTIFIED BY 'pw'"});
    auto user = login("adm_nosel", "pw");
    try {
        UserAdmin::load(*user, caps);
        ADD_FAILURE() << "the account list loaded";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
        std::string m = e.what();
        EXPECT_TRUE(m.starts_with("Listing users needs SELECT on mysql.user. (")) << m;
        EXPECT_NE(m.find("denied"), std::string::npos) << m;
        EXPECT_TRUE(m.ends_with(")")) << m;
    }
}

TEST_F(AccountAdmin, SnapshotOfTheServer) {
    auto snap = UserAdmin::load(*admin, caps);
    EXPECT_EQ(snap.currentUser, (AccountName{db.adminUser, "%"}));
    EXPECT_TRUE(
        std::is_sorted(snap.accounts.begin(), snap.accounts.end(),
                       [](const AccountDetails& a, const AccountDetails& b) { return a.name < b.name; }));
    EXPECT_NE(std::find(snap.plugins.begin(), snap.plugins.end(), "mysql_native_password"),
              snap.plugins.end());
    bool binlogMonitor = false;
    for (const auto& p : snap.privileges) binlogMonitor |= p.name == "BINLOG MONITOR";
    EXPECT_TRUE(binlogMonitor);
    EXPECT_TRUE(snap.members.empty());  // MariaDB has no mysql.role_edges
    EXPECT_TRUE(UserAdmin::defaultRoles(*admin, {db.adminUser, "%"}, caps).empty());
}

}  // namespace
}  // namespace quarn
