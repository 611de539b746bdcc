#pragma once
// The values through which account administration describes a server's accounts: names, grant
// targets with their SQL and labels, the privileges held on a target, granted roles, the
// attributes of one account, the password-expiry choice, the editable draft of an account and the
// error the statement planner throws. Plain values, copied freely and safe from any thread; nothing
// here talks to a server.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/admin/capabilities.h"

namespace quarn {

struct AccountName {
    std::string user;
    std::string host;

    std::string id() const { return user + "@" + host; }
    // 'user'@'host', both parts as SQL string literals.
    std::string sql() const;
    bool isSystem() const { return user.starts_with("mysql."); }

    // The user@host text a server returns (CURRENT_USER()): split at the last "@"; a text without
    // one is a user on any host; the empty text gives nothing.
    static std::optional<AccountName> parseUnquoted(std::string_view text);

    bool operator==(const AccountName&) const = default;
    // By lower-cased user, then by host compared exactly.
    bool operator<(const AccountName& other) const;
};

// A total order for keyed containers: the order above, then the user compared exactly, so names
// that differ only in letter case stay apart.
struct AccountNameLess {
    bool operator()(const AccountName& a, const AccountName& b) const;
};

struct AccountNameHash {
    std::size_t operator()(const AccountName& n) const noexcept;
};
using AccountNameSet = std::unordered_set<AccountName, AccountNameHash>;

enum class PrivilegeLevel { global, database, table, routine };
std::string_view text(PrivilegeLevel level);
std::optional<PrivilegeLevel> privilegeLevel(std::string_view text);

struct GrantScope {
    struct Global {
        bool operator==(const Global&) const = default;
    };
    struct Database {
        std::string name;  // as the server writes it, "%", "_" and "\_" included
        bool operator==(const Database&) const = default;
    };
    struct Table {
        std::string database;
        std::string table;
        bool operator==(const Table&) const = default;
    };
    struct Routine {
        std::string kind;  // "PROCEDURE" or "FUNCTION"
        std::string database;
        std::string name;
        bool operator==(const Routine&) const = default;
    };
    std::variant<Global, Database, Table, Routine> value;

    static GrantScope global() { return {Global{}}; }
    // A database-name pattern exactly as written (wildcards stay wildcards).
    static GrantScope database(std::string pattern) { return {Database{std::move(pattern)}}; }
    // One database picked by its name: its wildcards are escaped so the grant reaches no other.
    static GrantScope namedDatabase(std::string_view name);
    static GrantScope table(std::string database, std::string table) {
        return {Table{std::move(database), std::move(table)}};
    }
    static GrantScope routine(std::string kind, std::string database, std::string name) {
        return {Routine{std::move(kind), std::move(database), std::move(name)}};
    }

    // The target as it follows ON. A routine kind other than PROCEDURE or FUNCTION is never
    // written: such a scope reads as PROCEDURE (the planner refuses it before it gets here).
    std::string sql() const;
    std::string label() const;
    PrivilegeLevel level() const { return static_cast<PrivilegeLevel>(value.index()); }

    bool operator==(const GrantScope&) const = default;
    // By level, then by the lower-cased SQL text.
    bool operator<(const GrantScope& other) const;
};

// A database name as a grant pattern matching that name alone: "\\", "_" and "%" escaped with a
// backslash.
std::string escapedDatabasePattern(std::string_view name);

struct ScopeGrant {
    GrantScope scope;
    std::set<std::string> privileges;
    bool all = false;
    bool grantOption = false;
    std::map<std::string, std::vector<std::string>> columnPrivileges;

    bool isEmpty() const { return privileges.empty() && !all && !grantOption && columnPrivileges.empty(); }
    bool has(std::string_view privilege) const { return all || privileges.contains(std::string(privilege)); }
    bool operator==(const ScopeGrant&) const = default;
};

struct RoleGrant {
    AccountName role;
    bool adminOption = false;
    bool operator==(const RoleGrant&) const = default;
};

struct AccountGrants {
    std::vector<ScopeGrant> scopes;
    std::vector<RoleGrant> roles;
    std::vector<std::string> unsupported;

    // All SHOW GRANTS lines of one account in server order, merged (see grant_parser.h).
    static AccountGrants parse(const std::vector<std::string>& lines);
    // The same, leaving out the lines granted to anyone but `account` (MariaDB lists the grants of
    // the roles a login holds beside its own).
    static AccountGrants parse(const std::vector<std::string>& lines, const AccountName& account);
    bool operator==(const AccountGrants&) const = default;
};

enum class SSLRequirement { none, ssl, x509, specified };
std::string_view storedText(SSLRequirement requirement);
std::string_view label(SSLRequirement requirement);
std::optional<SSLRequirement> sslRequirement(std::string_view stored);

struct AccountDetails {
    AccountName name;
    // On MariaDB a chain of plugins reads "unix_socket OR mysql_native_password".
    std::string plugin;
    bool locked = false;
    bool passwordExpired = false;
    std::optional<std::int64_t> passwordLifetime;
    std::optional<std::string> passwordLastChanged;
    std::int64_t maxQueries = 0;
    std::int64_t maxUpdates = 0;
    std::int64_t maxConnections = 0;
    std::int64_t maxUserConnections = 0;
    SSLRequirement ssl = SSLRequirement::none;
    // What a `specified` requirement asks of the client's TLS: empty parts are not asked for.
    std::string sslCipher;
    std::string x509Issuer;
    std::string x509Subject;
    std::string comment;
    bool isRole = false;
    bool hasPassword = true;

    explicit AccountDetails(AccountName n) : name(std::move(n)) {}
    bool operator==(const AccountDetails&) const = default;
};

struct PasswordExpiry {
    struct ServerDefault {
        bool operator==(const ServerDefault&) const = default;
    };
    struct Never {
        bool operator==(const Never&) const = default;
    };
    struct Days {
        std::int64_t count = 0;
        bool operator==(const Days&) const = default;
    };
    std::variant<ServerDefault, Never, Days> value;

    static PasswordExpiry serverDefault() { return {ServerDefault{}}; }
    static PasswordExpiry never() { return {Never{}}; }
    static PasswordExpiry days(std::int64_t n) { return {Days{n}}; }
    std::string sql() const;
    bool operator==(const PasswordExpiry&) const = default;
};

struct AccountDraft {
    AccountDetails details;
    std::string password;
    bool noPassword = false;
    bool expireNow = false;
    PasswordExpiry expiry;
    std::vector<ScopeGrant> grants;
    std::vector<RoleGrant> roles;
    AccountNameSet defaultRoles;
    bool isNew = false;

    // The draft of an account read from the server; the unsupported lines are not kept.
    AccountDraft(AccountDetails details, const AccountGrants& grants, AccountNameSet defaultRoles,
                 bool isNew);
    static AccountDraft newUser(const UserAdminCapabilities& caps, bool role);

    std::optional<ScopeGrant> grant(const GrantScope& scope) const;
    // Changes the grant of `scope` in place, adding an empty one (and re-sorting) when there is none.
    void update(const GrantScope& scope, const std::function<void(ScopeGrant&)>& change);

    bool operator==(const AccountDraft&) const = default;
};

class UserAdminPlanError : public std::exception {
  public:
    explicit UserAdminPlanError(std::string message) : description_(std::move(message)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const UserAdminPlanError& other) const { return description_ == other.description_; }

  private:
    std::string description_;
};

}  // namespace quarn
