// The account statement planner: validation messages, new and existing accounts on MySQL and
// MariaDB, and the edits each server's statements can't express, refused by name.
#include "core/admin/account_planner.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Lines = std::vector<std::string>;
const UserAdminCapabilities mysql("8.0.36");
const UserAdminCapabilities mariadb("10.11.6-MariaDB-0+deb12u1");

AccountDraft user(std::string name = "app", std::string host = "%") {
    AccountDraft d = AccountDraft::newUser(mysql, false);
    d.details.name = {std::move(name), std::move(host)};
    d.password = "pw";
    return d;
}

AccountDraft existing(AccountDraft d) {
    d.isNew = false;
    d.password.clear();
    return d;
}

std::string planError(const std::optional<AccountDraft>& from, const AccountDraft& to,
                      const UserAdminCapabilities& caps = mysql, const std::set<std::string>& known = {}) {
    try {
        UserAdminSQL::plan(from, to, caps, known);
        return "<planned>";
    } catch (const UserAdminPlanError& e) {
        return e.description();
    }
}

TEST(AccountPlanner, Validation) {
    struct Case {
        const char* name;
        AccountDraft draft;
        std::string expected;
    };
    auto with = [](auto change) {
        AccountDraft d = user();
        change(d);
        return d;
    };
    Case cases[] = {
        {"only spaces", with([](AccountDraft& d) { d.details.name.user = "  \t "; }), "Enter a user name."},
        {"32 characters", with([](AccountDraft& d) { d.details.name.user = std::string(32, 'u'); }),
         "<planned>"},
        {"33 characters", with([](AccountDraft& d) { d.details.name.user = std::string(33, 'u'); }),
         "User names can be at most 32 characters."},
        {"trailing space counts",
         with([](AccountDraft& d) { d.details.name.user = std::string(32, 'u') + " "; }),
         "User names can be at most 32 characters."},
        // The server counts e and a combining accent as two characters.
        {"32 user-perceived characters", with([](AccountDraft& d) {
             d.details.name.user.clear();
             for (int i = 0; i < 32; ++i) d.details.name.user += "e\u0301";
         }),
         "User names can be at most 32 characters."},
        {"16 accented letters are 32 characters", with([](AccountDraft& d) {
             d.details.name.user.clear();
             for (int i = 0; i < 16; ++i) d.details.name.user += "e\u0301";
         }),
         "<planned>"},
        {"a 4-byte character is one",
         with([](AccountDraft& d) { d.details.name.user = std::string(31, 'u') + "\U0001F600"; }),
         "<planned>"},
        {"host counted as the server does", with([](AccountDraft& d) {
             d.details.name.host.clear();
             for (int i = 0; i < 128; ++i) d.details.name.host += "e\u0301";
         }),
         "Enter a host (% means any host)."},
        {"specific TLS requirement with nothing in it",
         with([](AccountDraft& d) { d.details.ssl = SSLRequirement::specified; }),
         "A specific TLS requirement needs an issuer, a subject or a cipher."},
        {"empty host", with([](AccountDraft& d) { d.details.name.host = ""; }),
         "Enter a host (% means any host)."},
        {"255-character host", with([](AccountDraft& d) { d.details.name.host = std::string(255, 'h'); }),
         "<planned>"},
        {"256-character host", with([](AccountDraft& d) { d.details.name.host = std::string(256, 'h'); }),
         "Enter a host (% means any host)."},
        {"lifetime 0", with([](AccountDraft& d) { d.expiry = PasswordExpiry::days(0); }),
         "Password lifetime must be 1–65535 days."},
        {"lifetime 65536, before the password check", with([](AccountDraft& d) {
             d.expiry = PasswordExpiry::days(65536);
             d.password.clear();
         }),
         "Password lifetime must be 1–65535 days."},
        {"lifetime 1", with([](AccountDraft& d) { d.expiry = PasswordExpiry::days(1); }), "<planned>"},
        {"lifetime 65535", with([](AccountDraft& d) { d.expiry = PasswordExpiry::days(65535); }),
         "<planned>"},
        {"no password", with([](AccountDraft& d) { d.password.clear(); }),
         "Set a password, or choose “No password”."},
        // Text of the draft that would reach SQL raw.
        {"plugin with SQL in it",
         with([](AccountDraft& d) { d.details.plugin = "x BY 'a'; DROP USER root"; }),
         "“x BY 'a'; DROP USER root” is not an authentication plugin name."},
        {"routine kind", with([](AccountDraft& d) {
             d.grants.push_back({GrantScope::routine("TABLE", "s", "r"), {"EXECUTE"}, false, false, {}});
         }),
         "“TABLE” is not a kind of routine (PROCEDURE or FUNCTION)."},
        {"privilege with SQL in it", with([](AccountDraft& d) {
             d.grants.push_back({GrantScope::global(), {"SELECT ON *.* TO x; --"}, false, false, {}});
         }),
         "“SELECT ON *.* TO x; --” is not a privilege this server offers."},
        {"privilege no list knows", with([](AccountDraft& d) {
             d.grants.push_back({GrantScope::global(), {"MADE UP"}, false, false, {}});
         }),
         "“MADE UP” is not a privilege this server offers."},
        {"a preset's dynamic privilege", with([](AccountDraft& d) {
             d.grants.push_back({GrantScope::global(), {"BACKUP_ADMIN"}, false, false, {}});
         }),
         "<planned>"},
        {"column grants are not edited", with([](AccountDraft& d) {
             d.grants.push_back({GrantScope::table("s", "t"), {}, false, false, {{"SELECT", {"a"}}}});
         }),
         "Column privileges on s.t can't be changed here; only table-wide privileges can."},
    };
    for (const auto& c : cases) EXPECT_EQ(planError(std::nullopt, c.draft), c.expected) << c.name;
    // The server's own list decides once it is given.
    AccountDraft binlog = user();
    binlog.details.plugin = "mysql_native_password";
    binlog.grants.push_back({GrantScope::global(), {"BINLOG MONITOR"}, false, false, {}});
    EXPECT_EQ(planError(std::nullopt, binlog, mariadb, {"BINLOG MONITOR"}), "<planned>");
    EXPECT_EQ(planError(std::nullopt, binlog, mariadb, {"SELECT"}),
              "“BINLOG MONITOR” is not a privilege this server offers.");
    // MariaDB accepts longer user names.
    AccountDraft longName = user(std::string(128, 'u'));
    longName.details.plugin = "mysql_native_password";
    EXPECT_EQ(planError(std::nullopt, longName, mariadb), "<planned>");
    longName.details.name.user += "u";
    EXPECT_EQ(planError(std::nullopt, longName, mariadb), "User names can be at most 128 characters.");
    AccountDraft accented = longName;
    accented.details.name.user.clear();
    for (int i = 0; i < 100; ++i) accented.details.name.user += "e\u0301";
    EXPECT_EQ(planError(std::nullopt, accented, mariadb), "User names can be at most 128 characters.");
}

TEST(AccountPlanner, NewAccounts) {
    struct Case {
        const char* name;
        AccountDraft draft;
        UserAdminCapabilities caps;
        Lines expected;
    };
    auto with = [](auto change) {
        AccountDraft d = user();
        change(d);
        return d;
    };
    Case cases[] = {
        {"mysql user",
         user(),
         mysql,
         {"CREATE USER 'app'@'%' IDENTIFIED WITH caching_sha2_password BY 'pw'"}},
        {"no password",
         with([](AccountDraft& d) { d.noPassword = true; }),
         mysql,
         {"CREATE USER 'app'@'%' IDENTIFIED WITH caching_sha2_password BY ''"}},
        {"no plugin",
         with([](AccountDraft& d) { d.details.plugin.clear(); }),
         mysql,
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw'"}},
        {"quoting",
         with([](AccountDraft& d) {
             d.details.name = {"o'neil", "10.0.0.%"};
             d.password = "it's\\";
             d.details.plugin.clear();
         }),
         mysql,
         {"CREATE USER 'o''neil'@'10.0.0.%' IDENTIFIED BY 'it''s\\\\'"}},
        {"mariadb native plugin",
         with([](AccountDraft& d) { d.details.plugin = "mysql_native_password"; }),
         mariadb,
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw'"}},
        {"mariadb ed25519 kept",
         with([](AccountDraft& d) { d.details.plugin = "ed25519"; }),
         mariadb,
         {"CREATE USER 'app'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('pw')"}},
        {"every option",
         with([](AccountDraft& d) {
             d.details.plugin.clear();
             d.details.ssl = SSLRequirement::x509;
             d.details.maxQueries = 5;
             d.details.maxUserConnections = 2;
             d.expiry = PasswordExpiry::never();
             d.details.locked = true;
             d.details.comment = "ops'";
         }),
         mysql,
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw' REQUIRE X509 WITH MAX_QUERIES_PER_HOUR 5 "
          "MAX_USER_CONNECTIONS 2 "
          "PASSWORD EXPIRE NEVER ACCOUNT LOCK COMMENT 'ops'''"}},
        {"expire now",
         with([](AccountDraft& d) {
             d.details.plugin.clear();
             d.expireNow = true;
             d.expiry = PasswordExpiry::days(30);
             d.details.ssl = SSLRequirement::specified;
             d.details.x509Issuer = "/CN=ca";
         }),
         mysql,
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw' REQUIRE ISSUER '/CN=ca' PASSWORD EXPIRE"}},
        // A copy of an account keeps every part of a specific requirement.
        {"specific TLS requirement",
         with([](AccountDraft& d) {
             d.details.plugin = "mysql_native_password";
             d.details.ssl = SSLRequirement::specified;
             d.details.x509Issuer = "/CN=o'ca";
             d.details.x509Subject = "/CN=app";
             d.details.sslCipher = "AES256-SHA";
         }),
         mariadb,
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw' REQUIRE ISSUER '/CN=o''ca' AND SUBJECT '/CN=app' AND "
          "CIPHER 'AES256-SHA'"}},
        {"mariadb unix_socket without a password",
         with([](AccountDraft& d) {
             d.details.plugin = "unix_socket";
             d.password.clear();
             d.noPassword = true;
         }),
         mariadb,
         {"CREATE USER 'app'@'%' IDENTIFIED VIA unix_socket"}},
        {"mariadb chain with a password",
         with([](AccountDraft& d) { d.details.plugin = "ed25519 OR unix_socket"; }),
         mariadb,
         {"CREATE USER 'app'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('pw') OR unix_socket"}},
        {"expiry and lock without the capability",
         with([](AccountDraft& d) {
             d.details.plugin.clear();
             d.expireNow = true;
             d.details.locked = true;
             d.details.comment = "c";
         }),
         UserAdminCapabilities("5.6.51"),
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw'"}},
        {"role",
         with([](AccountDraft& d) {
             d.details.isRole = true;
             d.details.name = {"reader", "%"};
             d.details.comment = "x";
             d.details.maxQueries = 3;
         }),
         mysql,
         {"CREATE ROLE 'reader'@'%'"}},
        {"mariadb role has no host",
         with([](AccountDraft& d) {
             d.details.isRole = true;
             d.details.name = {"reader", ""};
         }),
         mariadb,
         {"CREATE ROLE 'reader'"}},
        {"grants and roles follow",
         with([](AccountDraft& d) {
             d.details.plugin.clear();
             d.grants.push_back({GrantScope::namedDatabase("my_db"), {"SELECT"}, false, false, {}});
             d.roles.push_back({AccountName{"r1", "%"}, false});
             d.defaultRoles.insert(AccountName{"r1", "%"});
         }),
         mysql,
         {"CREATE USER 'app'@'%' IDENTIFIED BY 'pw'", "GRANT SELECT ON `my\\_db`.* TO 'app'@'%'",
          "GRANT 'r1'@'%' TO 'app'@'%'", "SET DEFAULT ROLE 'r1'@'%' TO 'app'@'%'"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAdminSQL::plan(std::nullopt, c.draft, c.caps), c.expected) << c.name;
    // An old state is ignored for a draft marked new.
    EXPECT_EQ(UserAdminSQL::plan(user("other"), user(), mysql).size(), 1u);
}

TEST(AccountPlanner, ExistingAccounts) {
    const AccountDraft base = existing(user());
    struct Case {
        const char* name;
        AccountDraft old;
        AccountDraft edited;
        UserAdminCapabilities caps;
        Lines expected;
    };
    auto edit = [&](auto change) {
        AccountDraft d = base;
        change(d);
        return d;
    };
    AccountDraft noPasswordOld = base;
    noPasswordOld.details.hasPassword = false;
    AccountDraft sslOld = base;
    sslOld.details.ssl = SSLRequirement::ssl;
    AccountDraft specifiedOld = base;
    specifiedOld.details.ssl = SSLRequirement::specified;
    specifiedOld.details.x509Issuer = "/CN=old";
    specifiedOld.details.x509Subject = "/CN=app";
    AccountDraft commented = base;
    commented.details.comment = "old";
    AccountDraft ed25519 = base;
    ed25519.details.plugin = "ed25519";
    AccountDraft chain = base;
    chain.details.plugin = "unix_socket OR mysql_native_password";
    AccountDraft role = base;
    role.details.isRole = true;
    AccountDraft native = base;
    native.details.plugin = "mysql_native_password";
    Case cases[] = {
        {"nothing changed", base, base, mysql, {}},
        {"renamed with a new password",
         base,
         edit([](AccountDraft& d) {
             d.details.name = {"app2", "localhost"};
             d.password = "n";
         }),
         mysql,
         {"RENAME USER 'app'@'%' TO 'app2'@'localhost'", "ALTER USER 'app2'@'localhost' IDENTIFIED BY 'n'"}},
        {"plugin changed on mysql",
         base,
         edit([](AccountDraft& d) {
             d.details.plugin = "mysql_native_password";
             d.password = "n";
         }),
         mysql,
         {"ALTER USER 'app'@'%' IDENTIFIED WITH mysql_native_password BY 'n'"}},
        {"no password chosen",
         base,
         edit([](AccountDraft& d) { d.noPassword = true; }),
         mysql,
         {"ALTER USER 'app'@'%' IDENTIFIED BY ''"}},
        {"no password, already none",
         noPasswordOld,
         edit([](AccountDraft& d) {
             d.noPassword = true;
             d.details.hasPassword = false;
         }),
         mysql,
         {}},
        {"tls to none", sslOld, base, mysql, {"ALTER USER 'app'@'%' REQUIRE NONE"}},
        {"tls to specified",
         sslOld,
         edit([](AccountDraft& d) {
             d.details.ssl = SSLRequirement::specified;
             d.details.x509Subject = "/CN=app";
         }),
         mysql,
         {"ALTER USER 'app'@'%' REQUIRE SUBJECT '/CN=app'"}},
        {"specific requirement's issuer changed",
         specifiedOld,
         edit([](AccountDraft& d) {
             d.details.ssl = SSLRequirement::specified;
             d.details.x509Issuer = "/CN=new";
             d.details.x509Subject = "/CN=app";
         }),
         mysql,
         {"ALTER USER 'app'@'%' REQUIRE ISSUER '/CN=new' AND SUBJECT '/CN=app'"}},
        {"specific requirement kept", specifiedOld, specifiedOld, mysql, {}},
        {"comment cleared", commented, base, mysql, {"ALTER USER 'app'@'%' COMMENT ''"}},
        {"locked and commented",
         base,
         edit([](AccountDraft& d) {
             d.details.locked = true;
             d.details.comment = "c";
         }),
         mysql,
         {"ALTER USER 'app'@'%' ACCOUNT LOCK COMMENT 'c'"}},
        {"expiry and limits",
         base,
         edit([](AccountDraft& d) {
             d.expiry = PasswordExpiry::days(90);
             d.details.maxUpdates = 4;
         }),
         mysql,
         {"ALTER USER 'app'@'%' WITH MAX_UPDATES_PER_HOUR 4 PASSWORD EXPIRE INTERVAL 90 DAY"}},
        {"role expire now",
         role,
         edit([](AccountDraft& d) {
             d.details.isRole = true;
             d.expireNow = true;
             d.password = "ignored";
         }),
         mysql,
         {}},
        {"mariadb plain password",
         native,
         edit([](AccountDraft& d) {
             d.details.plugin = "mysql_native_password";
             d.password = "n";
         }),
         mariadb,
         {"ALTER USER 'app'@'%' IDENTIFIED BY 'n'"}},
        // A new password keeps the plugins MariaDB has for the account.
        {"mariadb ed25519 keeps its plugin",
         ed25519,
         edit([](AccountDraft& d) {
             d.details.plugin = "ed25519";
             d.password = "n";
         }),
         mariadb,
         {"ALTER USER 'app'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('n')"}},
        {"mariadb plugin chain keeps its plugins",
         chain,
         edit([](AccountDraft& d) {
             d.details.plugin = "unix_socket OR mysql_native_password";
             d.password = "n'";
         }),
         mariadb,
         {"ALTER USER 'app'@'%' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('n''')"}},
    };
    for (const auto& c : cases) EXPECT_EQ(UserAdminSQL::plan(c.old, c.edited, c.caps), c.expected) << c.name;
}

TEST(AccountPlanner, EditsTheServerCantExpress) {
    const AccountDraft base = existing(user());
    AccountDraft socketOnly = base;
    socketOnly.details.plugin = "unix_socket";
    AccountDraft withRole = base;
    withRole.roles.push_back({AccountName{"r", "%"}, false});
    AccountDraft mariadbRole = base;
    mariadbRole.details.isRole = true;
    mariadbRole.details.name = {"reader", ""};
    AccountDraft mysqlRole = base;
    mysqlRole.details.isRole = true;
    mysqlRole.details.locked = true;
    AccountDraft columns = base;
    columns.grants.push_back({GrantScope::table("s", "t"), {"INSERT"}, false, false, {{"SELECT", {"a"}}}});
    struct Case {
        const char* name;
        AccountDraft old;
        std::function<void(AccountDraft&)> change;
        UserAdminCapabilities caps;
        std::string expected;
    } cases[] = {
        {"plugin change without a password", base,
         [](AccountDraft& d) { d.details.plugin = "sha256_password"; }, mysql,
         "Changing the authentication plugin needs a new password."},
        {"plugin change on mariadb", base,
         [](AccountDraft& d) {
             d.details.plugin = "ed25519";
             d.password = "n";
         },
         mariadb,
         "Changing the authentication plugin isn't supported on MariaDB here; the account keeps "
         "caching_sha2_password."},
        {"password for a plugin that takes none", socketOnly,
         [](AccountDraft& d) {
             d.details.plugin = "unix_socket";
             d.password = "n";
         },
         mariadb, "A password can't be set here for an account that signs in through unix_socket."},
        {"role granted on mariadb", base,
         [](AccountDraft& d) {
             d.roles.push_back({AccountName{"r", ""}, false});
         },
         mariadb, "Granting or revoking roles isn't supported on this server here."},
        {"role revoked on mariadb", withRole, [](AccountDraft& d) { d.roles.clear(); }, mariadb,
         "Granting or revoking roles isn't supported on this server here."},
        {"default role on mariadb", withRole,
         [](AccountDraft& d) {
             d.defaultRoles.insert(AccountName{"r", "%"});
         },
         mariadb, "Default roles can't be set on this server here."},
        {"column grant removed", columns, [](AccountDraft& d) { d.grants.back().columnPrivileges.clear(); },
         mysql, "Column privileges on s.t can't be changed here; only table-wide privileges can."},
        {"column grant added", columns,
         [](AccountDraft& d) { d.grants.back().columnPrivileges["UPDATE"] = {"b"}; }, mysql,
         "Column privileges on s.t can't be changed here; only table-wide privileges can."},
        {"table with column grants dropped", columns, [](AccountDraft& d) { d.grants.clear(); }, mysql,
         "Column privileges on s.t can't be changed here; only table-wide privileges can."},
        {"specific requirement emptied", base,
         [](AccountDraft& d) { d.details.ssl = SSLRequirement::specified; }, mysql,
         "A specific TLS requirement needs an issuer, a subject or a cipher."},
        // MariaDB roles have no lock: ALTER USER on one locks nothing.
        {"mariadb role locked", mariadbRole, [](AccountDraft& d) { d.details.locked = true; }, mariadb,
         "MariaDB roles can't be locked or unlocked; only user accounts can."},
        {"mysql role locked", mysqlRole, [](AccountDraft& d) { d.details.locked = false; }, mysql,
         "<planned>"},
        {"kept roles on mariadb plan fine", withRole, [](AccountDraft&) {}, mariadb, "<planned>"},
        {"kept column grants plan fine", columns,
         [](AccountDraft& d) { d.grants.back().privileges.insert("DELETE"); }, mysql, "<planned>"},
    };
    for (const auto& c : cases) {
        AccountDraft edited = c.old;
        c.change(edited);
        EXPECT_EQ(planError(c.old, edited, c.caps), c.expected) << c.name;
    }
}

TEST(AccountPlanner, DropAndWarnings) {
    AccountDetails r(AccountName{"reader", "%"});
    r.isRole = true;
    EXPECT_EQ(UserAdminSQL::drop(r), "DROP ROLE 'reader'@'%'");
    EXPECT_EQ(UserAdminSQL::drop(AccountDetails(AccountName{"o'neil", "h"})), "DROP USER 'o''neil'@'h'");
    AccountDetails mr(AccountName{"reader", ""});
    mr.isRole = true;
    EXPECT_EQ(UserAdminSQL::drop(mr, mariadb), "DROP ROLE 'reader'");

    AccountDraft open = user();
    open.noPassword = true;
    EXPECT_EQ(UserAdminSQL::warnings(std::nullopt, open).size(), 1u);
    AccountDraft local = user("app", "localhost");
    local.noPassword = true;
    EXPECT_TRUE(UserAdminSQL::warnings(std::nullopt, local).empty());
    EXPECT_TRUE(UserAdminSQL::warnings(std::nullopt, user()).empty());
    AccountDraft old = existing(user());
    old.details.hasPassword = false;
    EXPECT_EQ(UserAdminSQL::warnings(old, old).size(), 1u);
}

}  // namespace
}  // namespace quarn
