// Account administration against the harness's MariaDB: plans run and read back by SHOW GRANTS
// and the loader, a re-plan of an unedited account that plans nothing, every SHOW GRANTS form read
// back into the grants it was made with, lock and expiry, roles, plugins kept across a password
// change, column grants kept across a REVOKE, sessions, masking and the preflight message.
// Accounts are made and dropped by the tests; databases are made once and never dropped.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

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

// The base64 public key (unpadded, as MariaDB's ed25519 stores it) of the key pair with this seed.
std::string ed25519PublicKey(const std::string& seed) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
        EVP_PKEY_free);
    unsigned char pub[32];
    std::size_t n = sizeof pub;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &n) != 1) return "<no key>";
    unsigned char text[64];
    std::string out(reinterpret_cast<char*>(text),
                    static_cast<std::size_t>(EVP_EncodeBlock(text, pub, static_cast<int>(n))));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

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
        // Accounts made on several hosts, and names that need more than ASCII.
        for (const auto& row : admin->strings(
                 "SELECT User, Host FROM mysql.user WHERE User IN ('adm_req', 'adm_req2', 'adm_s', "
                 "'adm_sock', "
                 "'adm_px', 'adm_pxt', 'adm_edu', 'adm_edu2', 'adm_hidden') OR User LIKE 'e\u0301%'"))
            admin->query("DROP USER " + AccountName{*row.at(0), *row.at(1)}.sql(), 10);
    }
    std::shared_ptr<MySQLClient> login(const std::string& user, const std::string& password,
                                       bool tls = false) {
        auto profile = db.profile(user);
        if (tls) profile.tls = ConnectionProfile::TLSMode::preferred;
        return MySQLClient::connect(profile, password, std::nullopt);
    }
    std::string currentUser(MySQLClient& session) {
        return session.strings("SELECT CURRENT_USER()").at(0).at(0).value_or("");
    }
    // The secret of the ed25519 link of an account's plugin chain.
    std::string ed25519Key(const AccountName& a) {
        return admin
            ->strings(
                "SELECT JSON_VALUE(Priv, '$.auth_or[0].authentication_string') FROM mysql.global_priv "
                "WHERE User = " +
                SQL::literal(a.user) + " AND Host = " + SQL::literal(a.host))
            .at(0)
            .at(0)
            .value_or("");
    }
    bool hasPlugin(const std::string& name) {
        for (const auto& p : UserAdmin::load(*admin, caps).plugins)
            if (p == name) return true;
        return false;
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
// REVOKE takes them with it).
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

// A copy of an account that asks for a certificate from a given issuer and subject asks the same:
// a TLS login without a certificate is refused, as it is for the original.
TEST_F(AccountAdmin, CopyKeepsTheSpecificTLSRequirement) {
    run(
        {"CREATE USER 'adm_req'@'%' IDENTIFIED BY 'pw-req' REQUIRE ISSUER '/CN=quarn test CA' AND SUBJECT "
         "'/CN=quarn client'"});
    AccountDraft original = draft({"adm_req", "%"});
    EXPECT_EQ(original.details.ssl, SSLRequirement::specified);
    EXPECT_EQ(original.details.x509Issuer, "/CN=quarn test CA");
    EXPECT_EQ(original.details.x509Subject, "/CN=quarn client");
    EXPECT_EQ(original.details.sslCipher, "");

    AccountDraft copy = original;
    copy.isNew = true;
    copy.details.name = {"adm_req2", "%"};
    copy.password = "pw-copy";
    auto statements = UserAdminSQL::plan(std::nullopt, copy, caps, known());
    EXPECT_EQ(statements,
              std::vector<std::string>{"CREATE USER 'adm_req2'@'%' IDENTIFIED BY 'pw-copy' REQUIRE "
                                       "ISSUER '/CN=quarn test CA' AND SUBJECT '/CN=quarn client'"});
    run(statements);

    AccountDraft back = draft({"adm_req2", "%"});
    EXPECT_EQ(back.details.ssl, SSLRequirement::specified);
    EXPECT_EQ(back.details.x509Issuer, "/CN=quarn test CA");
    EXPECT_EQ(back.details.x509Subject, "/CN=quarn client");
    // (The loader's SHOW CREATE USER masks every literal of the statement, so it is read here.)
    std::string create = admin->strings("SHOW CREATE USER 'adm_req2'@'%'").at(0).at(0).value_or("");
    EXPECT_TRUE(create.ends_with(" REQUIRE ISSUER '/CN=quarn test CA' SUBJECT '/CN=quarn client'")) << create;
    EXPECT_EQ(UserAdminSQL::plan(back, back, caps, known()), std::vector<std::string>{});

    // TLS itself works for an account that asks only for it; these two ask for a certificate.
    EXPECT_EQ(currentUser(*login(db.tlsUser, db.tlsPassword, true)), db.tlsUser + "@%");
    for (const auto& [user, password] : {std::pair{"adm_req2", "pw-copy"}, std::pair{"adm_req", "pw-req"}}) {
        try {
            login(user, password, true);
            ADD_FAILURE() << user << " logged in over TLS without a certificate";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        }
    }

    // Choosing a specific requirement without saying what it asks is refused, not dropped.
    AccountDraft blank = AccountDraft::newUser(caps, false);
    blank.details.name = {"adm_req2", "%"};
    blank.password = "pw";
    blank.details.ssl = SSLRequirement::specified;
    try {
        UserAdminSQL::plan(std::nullopt, blank, caps);
        ADD_FAILURE() << "planned";
    } catch (const UserAdminPlanError& e) {
        EXPECT_EQ(e.description(), "A specific TLS requirement needs an issuer, a subject or a cipher.");
    }
}

// The sessions of an account are those the server logged in as it: with adm_s@'%' and a more
// specific adm_s@host beside it, a login from that host is the other account's. Each case makes
// the accounts on the hosts given, logs in once over TCP from 127.0.0.1, and expects the server's
// CURRENT_USER() and the sessions listed for every account to agree.
TEST_F(AccountAdmin, SessionsAreThoseOfTheAccountTheServerPicked) {
    struct {
        std::vector<std::string> hosts;
        std::string picked;
    } cases[] = {
        {{"%", "127.0.0.1"}, "127.0.0.1"},
        {{"%", "1%", "127.%"}, "127.%"},
        {{"%", "127.%", "127.0.0.%"}, "127.0.0.%"},
        {{"127.0.0.%", "127.0.0._"}, "127.0.0._"},
        {{"127.0.0._", "127.0.0.0/255.255.255.0"}, "127.0.0.0/255.255.255.0"},
        {{"%", "127.0.0.0/255.255.255.0", "localhost", "127.0.0.1"}, "127.0.0.1"},
        {{"%", "10.9.9.9", "localhost"}, "%"},
    };
    for (const auto& c : cases) {
        dropAccounts();
        for (const auto& h : c.hosts)
            run({"CREATE USER " + AccountName{"adm_s", h}.sql() + " IDENTIFIED BY 'pw-s'"});
        auto user = login("adm_s", "pw-s");
        ASSERT_EQ(currentUser(*user), "adm_s@" + c.picked);
        for (const auto& h : c.hosts) {
            auto expected = h == c.picked ? std::vector<std::int64_t>{*user->connectionID()}
                                          : std::vector<std::int64_t>{};
            EXPECT_EQ(UserAdmin::sessions(*admin, {"adm_s", h}), expected) << "adm_s@" << h;
        }
    }
}

// ALL PRIVILEGES on a table hides a column grant on it from SHOW GRANTS, and REVOKE ALL takes it:
// the draft reads it from mysql.columns_priv, so ALL -> SELECT grants it again.
TEST_F(AccountAdmin, HiddenColumnGrantSurvivesAllToSelect) {
    run({"CREATE USER 'adm_hidden'@'%' IDENTIFIED BY 'pw-h'",
         "GRANT ALL PRIVILEGES ON adm_my_db.t TO 'adm_hidden'@'%'",
         "GRANT UPDATE (b) ON adm_my_db.t TO 'adm_hidden'@'%'"});
    AccountName hidden{"adm_hidden", "%"};
    AccountDraft old = draft(hidden);
    const auto table = GrantScope::table("adm_my_db", "t");
    ASSERT_TRUE(old.grant(table));
    EXPECT_EQ(*old.grant(table),
              (ScopeGrant{table, {}, true, false, {{"UPDATE", std::vector<std::string>{"b"}}}}));
    EXPECT_EQ(UserAdminSQL::plan(old, old, caps, known()), std::vector<std::string>{});

    AccountDraft edited = old;
    edited.update(table, [](ScopeGrant& g) {
        g.all = false;
        g.privileges = {"SELECT"};
    });
    auto statements = UserAdminSQL::plan(old, edited, caps, known());
    EXPECT_EQ(statements,
              (std::vector<std::string>{"REVOKE ALL PRIVILEGES ON `adm_my_db`.`t` FROM 'adm_hidden'@'%'",
                                        "GRANT SELECT ON `adm_my_db`.`t` TO 'adm_hidden'@'%'",
                                        "GRANT UPDATE (`b`) ON `adm_my_db`.`t` TO 'adm_hidden'@'%'"}));
    run(statements);

    AccountDraft after = draft(hidden);
    EXPECT_EQ(*after.grant(table), (ScopeGrant{table, {"SELECT"}, false, false, {{"UPDATE", {"b"}}}}));
    EXPECT_EQ(UserAdminSQL::plan(after, after, caps, known()), std::vector<std::string>{});
    auto user = login("adm_hidden", "pw-h");
    EXPECT_NO_THROW(user->query("UPDATE adm_my_db.t SET b = b WHERE a = 1", 10));
    EXPECT_THROW(user->query("UPDATE adm_my_db.t SET a = a WHERE a = 1", 10), std::exception);
    EXPECT_THROW(user->query("DELETE FROM adm_my_db.t WHERE a = 1", 10), std::exception);
}

// A MariaDB role has no lock: ALTER USER on it runs and locks nothing, so the edit is refused.
TEST_F(AccountAdmin, LockingAMariaDBRoleIsRefused) {
    run({"CREATE ROLE adm_role"});
    AccountDraft role = draft({"adm_role", ""});
    ASSERT_TRUE(role.details.isRole);
    EXPECT_FALSE(role.details.locked);
    AccountDraft edited = role;
    edited.details.locked = true;
    try {
        UserAdminSQL::plan(role, edited, caps, known());
        ADD_FAILURE() << "planned";
    } catch (const UserAdminPlanError& e) {
        EXPECT_EQ(e.description(), "MariaDB roles can't be locked or unlocked; only user accounts can.");
    }
    // What the server does with the statement the edit would need.
    run({"ALTER USER 'adm_role' ACCOUNT LOCK"});
    EXPECT_FALSE(details({"adm_role", ""}).locked);
}

// An account that signs in through unix_socket alone is made without a password, and reads back so.
TEST_F(AccountAdmin, UnixSocketAccountWithoutAPassword) {
    AccountDraft d = AccountDraft::newUser(caps, false);
    d.details.name = {"adm_sock", "%"};
    d.details.plugin = "unix_socket";
    d.noPassword = true;
    auto statements = UserAdminSQL::plan(std::nullopt, d, caps, known());
    EXPECT_EQ(statements, std::vector<std::string>{"CREATE USER 'adm_sock'@'%' IDENTIFIED VIA unix_socket"});
    run(statements);
    AccountDraft back = draft({"adm_sock", "%"});
    EXPECT_EQ(back.details.plugin, "unix_socket");
    EXPECT_FALSE(back.details.hasPassword);
    EXPECT_EQ(UserAdmin::showCreate(*admin, back.details.name),
              std::optional<std::string>("CREATE USER `adm_sock`@`%` IDENTIFIED VIA unix_socket"));
    EXPECT_EQ(UserAdminSQL::plan(back, back, caps, known()), std::vector<std::string>{});
    // The socket's peer is root here, not adm_sock: a TCP login is refused.
    EXPECT_THROW(login("adm_sock", ""), std::exception);
}

// A name is as long as the server counts it: an accented letter made of e and U+0301 is two.
TEST_F(AccountAdmin, NameLengthCountedAsTheServerCounts) {
    auto accented = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "e\u0301";
        return s;
    };
    AccountDraft d = AccountDraft::newUser(caps, false);
    d.details.name = {accented(100), "%"};
    d.password = "pw";
    try {
        UserAdminSQL::plan(std::nullopt, d, caps);
        ADD_FAILURE() << "planned";
    } catch (const UserAdminPlanError& e) {
        EXPECT_EQ(e.description(), "User names can be at most 128 characters.");
    }
    // The server refuses that name itself.
    try {
        admin->query("CREATE USER " + d.details.name.sql() + " IDENTIFIED BY 'pw'", 10);
        ADD_FAILURE() << "the server took a 200-character name";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("1470"), std::string::npos) << e.what();
    }
    // 64 of them are 128 characters: planned, made and read back under that name.
    d.details.name.user = accented(64);
    run(UserAdminSQL::plan(std::nullopt, d, caps));
    EXPECT_EQ(details(d.details.name).name, d.details.name);
    EXPECT_EQ(currentUser(*login(d.details.name.user, "pw")), d.details.name.user + "@%");
}

// A PROXY grant is kept as a line the editor does not model: loaded, planned around and re-planned
// without being touched.
TEST_F(AccountAdmin, AccountHoldingAProxyGrant) {
    run({"CREATE USER 'adm_pxt'@'%' IDENTIFIED BY 'pw-t'", "CREATE USER 'adm_px'@'%' IDENTIFIED BY 'pw-p'",
         "GRANT PROXY ON 'adm_pxt'@'%' TO 'adm_px'@'%'"});
    AccountName px{"adm_px", "%"};
    auto [grants, lines] = UserAdmin::grants(*admin, px);
    EXPECT_EQ(grants.unsupported, std::vector<std::string>{"GRANT PROXY ON `adm_pxt`@`%` TO `adm_px`@`%`"});
    EXPECT_EQ(grants.scopes, (std::vector<ScopeGrant>{{GrantScope::global(), {}, false, false, {}}}));
    EXPECT_EQ(lines, (std::vector<std::string>{"GRANT USAGE ON *.* TO `adm_px`@`%` IDENTIFIED BY PASSWORD " +
                                                   std::string(SQL::secretMask),
                                               "GRANT PROXY ON `adm_pxt`@`%` TO `adm_px`@`%`"}));

    AccountDraft old = draft(px);
    EXPECT_EQ(UserAdminSQL::plan(old, old, caps, known()), std::vector<std::string>{});
    AccountDraft edited = old;
    edited.update(GrantScope::namedDatabase("adm_my_db"),
                  [](ScopeGrant& g) { g.privileges.insert("SELECT"); });
    edited.password = "pw-p2";
    auto statements = UserAdminSQL::plan(old, edited, caps, known());
    EXPECT_EQ(statements, (std::vector<std::string>{"ALTER USER 'adm_px'@'%' IDENTIFIED BY 'pw-p2'",
                                                    "GRANT SELECT ON `adm\\_my\\_db`.* TO 'adm_px'@'%'"}));
    run(statements);

    auto [after, afterLines] = UserAdmin::grants(*admin, px);
    EXPECT_EQ(after.unsupported, std::vector<std::string>{"GRANT PROXY ON `adm_pxt`@`%` TO `adm_px`@`%`"});
    EXPECT_EQ(after.scopes, (std::vector<ScopeGrant>{
                                {GrantScope::global(), {}, false, false, {}},
                                {GrantScope::database("adm\\_my\\_db"), {"SELECT"}, false, false, {}}}));
    AccountDraft back = draft(px);
    EXPECT_EQ(back.grants, edited.grants);
    EXPECT_EQ(UserAdminSQL::plan(back, back, caps, known()), std::vector<std::string>{});
    EXPECT_EQ(currentUser(*login("adm_px", "pw-p2")), "adm_px@%");
}

// An account that signs in through ed25519 or unix_socket: made, loaded with both plugins and its
// password, given a new password that keeps both, and re-planned to nothing.
TEST_F(AccountAdmin, Ed25519OrUnixSocketAccount) {
    if (!hasPlugin("ed25519")) run({"INSTALL SONAME 'auth_ed25519'"});
    ASSERT_TRUE(hasPlugin("ed25519"));
    // ed25519 keeps the public key of the key pair whose seed is the password (32 bytes here).
    const std::string first(32, 'a'), second = "0123456789abcdef0123456789ABCDEF";
    AccountDraft d = AccountDraft::newUser(caps, false);
    d.details.name = {"adm_edu", "%"};
    d.details.plugin = "ed25519 OR unix_socket";
    d.password = first;
    auto statements = UserAdminSQL::plan(std::nullopt, d, caps, known());
    EXPECT_EQ(statements, std::vector<std::string>{"CREATE USER 'adm_edu'@'%' IDENTIFIED VIA ed25519 USING "
                                                   "PASSWORD('" +
                                                   first + "') OR unix_socket"});
    run(statements);

    AccountName edu{"adm_edu", "%"};
    AccountDraft old = draft(edu);
    EXPECT_EQ(old.details.plugin, "ed25519 OR unix_socket");
    EXPECT_TRUE(old.details.hasPassword);
    EXPECT_EQ(ed25519Key(edu), ed25519PublicKey(first));
    EXPECT_EQ(UserAdmin::showCreate(*admin, edu),
              std::optional<std::string>("CREATE USER `adm_edu`@`%` IDENTIFIED VIA ed25519 USING " +
                                         std::string(SQL::secretMask) + " OR unix_socket"));
    EXPECT_EQ(UserAdminSQL::plan(old, old, caps, known()), std::vector<std::string>{});
    EXPECT_TRUE(UserAdminSQL::warnings(old, old).empty());

    AccountDraft edited = old;
    edited.password = second;
    statements = UserAdminSQL::plan(old, edited, caps, known());
    EXPECT_EQ(statements, std::vector<std::string>{"ALTER USER 'adm_edu'@'%' IDENTIFIED VIA ed25519 USING "
                                                   "PASSWORD('" +
                                                   second + "') OR unix_socket"});
    run(statements);
    AccountDraft back = draft(edu);
    EXPECT_EQ(back.details.plugin, "ed25519 OR unix_socket");
    EXPECT_EQ(ed25519Key(edu), ed25519PublicKey(second));
    EXPECT_EQ(UserAdminSQL::plan(back, back, caps, known()), std::vector<std::string>{});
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
