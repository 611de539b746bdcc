/*
 * Compares an account's earlier draft with the wanted one and works out the SQL statements, in
 * running order, that lead from one to the other; nothing is executed here. The plan function runs
 * its checks first, then takes either the create path or the alter path, and a UserAdminPlanError
 * from any of these steps means the caller gets no statements at all. Both paths put the grant and
 * role statements last, once the account exists under its final name. Warnings are worked out
 * separately and do not stop a plan.
 */
#include "core/admin/account_planner.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/admin/admin_text.h"
#include "core/admin/grant_statements.h"
#include "core/admin/privilege_catalog.h"
#include "core/sql/sql.h"

namespace quarn::UserAdminSQL {
namespace {

// Plugin names are written into the statements without quotes, so the accepted characters are
// limited to lower-case letters, digits and underscores. A space, quote or semicolon fails the
// test.
bool isPluginName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The plugins of a MariaDB chain ("unix_socket OR mysql_native_password"), or one MySQL plugin.
std::vector<std::string> pluginChain(std::string_view plugin) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t sep = plugin.find(" OR ", pos);
        out.emplace_back(
            plugin.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
        if (sep == std::string_view::npos) break;
        // Steps over the four characters of the separator. In "unix_socket OR
        // mysql_native_password" it is found at 11, so the first piece is the 11 characters before
        // it and the next search starts at 15. Text without a separator comes back as a single
        // piece, even when it is empty.
        pos = sep + 4;
    }
    return out;
}

// Upper-case words of letters, digits and "_" joined by single spaces: the only shape a privilege
// name takes, whatever list it came from.
bool isPrivilegeShape(std::string_view name) {
    // The character test below allows spaces, so stray ones are ruled out here: "CREATE VIEW"
    // passes, while the same words with two spaces between them, or with one at either end, do
    // not.
    if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
        name.find("  ") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
    });
}

// An empty plugin counts as native, which lets both callers use the plain IDENTIFIED BY form on
// MariaDB.
bool isNativePlugin(std::string_view plugin) { return plugin.empty() || plugin == "mysql_native_password"; }

// Plugins of MariaDB that take a password through USING PASSWORD(...).
bool takesPassword(std::string_view plugin) {
    return plugin == "mysql_native_password" || plugin == "ed25519" || plugin == "parsec" ||
           plugin == "mysql_old_password";
}

// MariaDB's IDENTIFIED VIA clause that sets a password while keeping the account's plugins.
std::string identifiedVia(const std::string& plugin, const std::string& password) {
    std::string out;
    bool any = false;
    for (const auto& p : pluginChain(plugin)) {
        if (!out.empty()) out += " OR ";
        out += p;
        // Each plugin in the chain that takes a password gets the same one, and the others are
        // repeated bare. The chain "unix_socket OR ed25519" becomes "unix_socket OR ed25519 USING
        // PASSWORD('...')".
        if (takesPassword(p)) {
            out += " USING PASSWORD(" + SQL::literal(password) + ")";
            any = true;
        }
    }
    // A chain that takes no password (unix_socket alone) is stated as it is when none is set.
    if (!any && !password.empty())
        throw UserAdminPlanError("A password can't be set here for an account that signs in through " +
                                 plugin + ".");
    return " IDENTIFIED VIA " + out;
}

void checkPlugin(const std::string& plugin, const UserAdminCapabilities& caps) {
    // An empty name means that no plugin was chosen, and the statements then leave it out.
    if (plugin.empty()) return;
    // Only MariaDB knows chains. Elsewhere the text is tested as one name, so " OR " in it fails
    // on its spaces and capitals.
    auto chain = caps.isMariaDB ? pluginChain(plugin) : std::vector<std::string>{plugin};
    for (const auto& p : chain)
        if (!isPluginName(p))
            throw UserAdminPlanError("“" + plugin + "” is not an authentication plugin name.");
}

void checkGrants(const std::optional<AccountDraft>& from, const AccountDraft& to,
                 const std::set<std::string>& known) {
    // Privileges the account already has are accepted even when the server's list lacks them;
    // otherwise an account holding one could not be saved after an unrelated edit.
    std::set<std::string> held;
    if (from)
        for (const auto& g : from->grants) {
            held.insert(g.privileges.begin(), g.privileges.end());
            for (const auto& [p, c] : g.columnPrivileges) held.insert(p);
        }
    auto accepted = [&](const std::string& name) {
        // The shape is tested before any list is consulted, so a name with other characters is
        // refused even if the account already holds it.
        if (!isPrivilegeShape(name)) return false;
        if (PrivilegeCatalog::staticGlobal().contains(name) || known.contains(name) || held.contains(name))
            return true;
        // A non-empty list from the server settles the matter. Only when there is none do the
        // global presets serve as a fallback, so that ordinary privileges can still be granted.
        if (!known.empty()) return false;
        for (const auto& preset : GrantPreset::global())
            if (preset.privileges.contains(name)) return true;
        return false;
    };
    for (const auto& g : to.grants) {
        // Refused here because GrantScope::sql() would write an unknown kind as PROCEDURE, and the
        // grant would then land on a different object.
        if (const auto* r = std::get_if<GrantScope::Routine>(&g.scope.value);
            r && r->kind != "PROCEDURE" && r->kind != "FUNCTION")
            throw UserAdminPlanError("“" + r->kind + "” is not a kind of routine (PROCEDURE or FUNCTION).");
        for (const auto& p : g.privileges)
            if (!accepted(p)) throw UserAdminPlanError("“" + p + "” is not a privilege this server offers.");
        for (const auto& [p, c] : g.columnPrivileges)
            if (!accepted(p)) throw UserAdminPlanError("“" + p + "” is not a privilege this server offers.");
    }
}

// Column grants are shown, never edited: an edit of them would be dropped by the statements.
void checkColumnGrants(const std::optional<AccountDraft>& from, const AccountDraft& to) {
    using Columns = std::map<std::string, std::set<std::string>>;
    // Maps each target to its column privileges in a form that compares by content: sets ignore
    // the order and repetition of columns, and a privilege with an empty column list is left out,
    // so it equals having none. The key joins the level and the SQL text. The stored pointers lead
    // into the vector passed in, which must outlive the map.
    auto index = [](const std::vector<ScopeGrant>& grants) {
        std::map<std::string, std::pair<const ScopeGrant*, Columns>> out;
        for (const auto& g : grants) {
            auto [it, fresh] =
                out.try_emplace(std::to_string(g.scope.value.index()) + "\x1f" + g.scope.sql());
            if (!fresh) continue;  // the first entry of a scope counts
            it->second.first = &g;
            for (const auto& [p, cols] : g.columnPrivileges)
                if (!cols.empty()) it->second.second[p].insert(cols.begin(), cols.end());
        }
        return out;
    };
    // A named vector keeps the conditional below a reference to the draft's own grants. With a
    // temporary in its place the grants would be copied, and the pointers kept by the index would
    // dangle after that line.
    static const std::vector<ScopeGrant> noGrants;
    auto old = index(from ? from->grants : noGrants);
    auto now = index(to.grants);
    auto refuse = [](const ScopeGrant& g) {
        throw UserAdminPlanError("Column privileges on " + g.scope.label() +
                                 " can't be changed here; only table-wide privileges can.");
    };
    static const Columns none;
    for (const auto& [key, entry] : now) {
        auto o = old.find(key);
        // A target that is new in the draft is compared with an empty set, so adding column
        // privileges is refused just as changing them is.
        if (entry.second != (o == old.end() ? none : o->second.second)) refuse(*entry.first);
    }
    // Catches targets removed from the draft altogether. Removing one is allowed when it held no
    // column privileges.
    for (const auto& [key, entry] : old)
        if (!now.contains(key) && !entry.second.empty()) refuse(*entry.first);
}

void checkRoles(const std::optional<AccountDraft>& from, const AccountDraft& to,
                const UserAdminCapabilities& caps) {
    if (caps.roles) return;
    // Sorts copies, so listing the same roles in another order does not count as a change. The
    // admin option is part of the key and of the comparison, so switching it does count.
    auto sorted = [](std::vector<RoleGrant> r) {
        std::sort(r.begin(), r.end(), [](const RoleGrant& a, const RoleGrant& b) {
            return std::tie(a.role.user, a.role.host, a.adminOption) <
                   std::tie(b.role.user, b.role.host, b.adminOption);
        });
        return r;
    };
    const std::vector<RoleGrant> oldRoles = from && !to.isNew ? from->roles : std::vector<RoleGrant>{};
    const AccountNameSet oldDefaults = from && !to.isNew ? from->defaultRoles : AccountNameSet{};
    if (sorted(oldRoles) != sorted(to.roles))
        throw UserAdminPlanError("Granting or revoking roles isn't supported on this server here.");
    // These are unordered sets, whose equality ignores order, so no sorting is needed.
    if (oldDefaults != to.defaultRoles)
        throw UserAdminPlanError("Default roles can't be set on this server here.");
}

void validate(const AccountDraft& d, const UserAdminCapabilities& caps) {
    const auto& name = d.details.name;
    // A name made of spaces and tabs alone is refused, but the name itself is not trimmed, and
    // outer spaces count towards the length below.
    if (admin_text::trimmingSpacesAndTabs(name.user).empty()) throw UserAdminPlanError("Enter a user name.");
    std::size_t maxUser = maxUserNameLength(caps);
    // The server counts the characters of a name, not what a reader sees: e and a combining
    // accent are two.
    if (admin_text::scalarCount(name.user) > maxUser)
        throw UserAdminPlanError("User names can be at most " + std::to_string(maxUser) + " characters.");
    // A MariaDB role has no host, and accountText() leaves it out, so neither an empty nor an
    // overlong host matters for one.
    bool hostless = caps.isMariaDB && d.details.isRole;
    if (!hostless && (name.host.empty() || admin_text::scalarCount(name.host) > 255))
        throw UserAdminPlanError("Enter a host (% means any host).");
    // Only an explicit number of days has a range. Zero is refused here because a lifetime that
    // never ends has its own alternative, Never.
    if (const auto* days = std::get_if<PasswordExpiry::Days>(&d.expiry.value);
        days && (days->count < 1 || days->count > 65535))
        throw UserAdminPlanError("Password lifetime must be 1–65535 days.");
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
    return out;
}

// The REQUIRE clause of the account's TLS requirement; a specific one states each part it holds.
std::string requirement(const AccountDetails& d) {
    switch (d.ssl) {
        case SSLRequirement::none:
            return "REQUIRE NONE";
        case SSLRequirement::ssl:
            return "REQUIRE SSL";
        case SSLRequirement::x509:
            return "REQUIRE X509";
        case SSLRequirement::specified:
            break;
    }
    std::vector<std::string> parts;
    if (!d.x509Issuer.empty()) parts.push_back("ISSUER " + SQL::literal(d.x509Issuer));
    if (!d.x509Subject.empty()) parts.push_back("SUBJECT " + SQL::literal(d.x509Subject));
    if (!d.sslCipher.empty()) parts.push_back("CIPHER " + SQL::literal(d.sslCipher));
    // REQUIRE with nothing after it would not be valid SQL, so a specific requirement without any
    // part is refused. With an issuer and a cipher the result is "REQUIRE ISSUER '...' AND CIPHER
    // '...'".
    if (parts.empty())
        throw UserAdminPlanError("A specific TLS requirement needs an issuer, a subject or a cipher.");
    return "REQUIRE " + joined(parts, " AND ");
}

bool sameRequirement(const AccountDetails& a, const AccountDetails& b) {
    if (a.ssl != b.ssl) return false;
    // The issuer, subject and cipher count only for a specific requirement. Text left in them
    // while the account asks for plain TLS is not a change and causes no statement.
    return a.ssl != SSLRequirement::specified || std::tie(a.x509Issuer, a.x509Subject, a.sslCipher) ==
                                                     std::tie(b.x509Issuer, b.x509Subject, b.sslCipher);
}

std::vector<std::string> planNew(const AccountDraft& d, const UserAdminCapabilities& caps) {
    const std::string account = accountText(d.details, caps);
    std::vector<std::string> out;
    // A role is created by name alone. Its password, TLS, limit, expiry, lock and comment fields
    // are not written, so the locked state a new role draft starts with has no effect here.
    if (d.details.isRole) {
        out.push_back("CREATE ROLE " + account);
    } else {
        // An empty password has to be a deliberate choice, so leaving the field blank is not
        // enough. When noPassword is set, it wins over any text typed.
        if (d.password.empty() && !d.noPassword)
            throw UserAdminPlanError("Set a password, or choose “No password”.");
        const std::string password = d.noPassword ? std::string() : d.password;
        std::string s = "CREATE USER " + account;
        // A MariaDB account with another plugin needs the VIA form, which names its whole chain. A
        // native one, or one with no plugin named, takes plain IDENTIFIED BY, and a plugin on
        // MySQL is named with WITH.
        if (caps.isMariaDB && !isNativePlugin(d.details.plugin))
            s += identifiedVia(d.details.plugin, password);
        else if (caps.isMariaDB || d.details.plugin.empty())
            s += " IDENTIFIED BY " + SQL::literal(password);
        else
            s += " IDENTIFIED WITH " + d.details.plugin + " BY " + SQL::literal(password);
        // From here on the order of the clauses is fixed by the grammar of CREATE USER: REQUIRE,
        // then WITH and the limits, then the password and lock options, then COMMENT.
        if (d.details.ssl != SSLRequirement::none) s += " " + requirement(d.details);
        if (auto limits = limitClauses(std::nullopt, d.details); !limits.empty())
            s += " WITH " + joined(limits, " ");
        if (caps.passwordExpiry) {
            // Expiring at once takes precedence, and a chosen lifetime is then not written. The
            // server default is left out because a new account has it anyway; a lifetime of 90
            // days adds "PASSWORD EXPIRE INTERVAL 90 DAY".
            if (d.expireNow)
                s += " PASSWORD EXPIRE";
            else if (!std::holds_alternative<PasswordExpiry::ServerDefault>(d.expiry.value))
                s += " " + d.expiry.sql();
        }
        if (caps.accountLock && d.details.locked) s += " ACCOUNT LOCK";
        if (caps.comment && !d.details.comment.empty()) s += " COMMENT " + SQL::literal(d.details.comment);
        out.push_back(std::move(s));
    }
    // Passing empty old lists makes everything in the draft count as an addition. These statements
    // come after the CREATE, since they name the account it makes.
    for (auto& s : grantStatements({}, d.grants, account)) out.push_back(std::move(s));
    for (auto& s : roleStatements({}, d.roles, {}, d.defaultRoles, account, caps))
        out.push_back(std::move(s));
    return out;
}

std::vector<std::string> planExisting(const AccountDraft& old, const AccountDraft& d,
                                      const UserAdminCapabilities& caps) {
    std::vector<std::string> out;
    const std::string account = accountText(d.details, caps);
    // Renaming comes first because the statements after it address the account by its new name,
    // which does not exist until then.
    if (old.details.name != d.details.name)
        out.push_back("RENAME USER " + accountText(old.details, caps) + " TO " + account);
    if (!d.details.isRole) {
        // An empty plugin in the draft means leaving the current one alone, not removing it.
        bool pluginChanges = !d.details.plugin.empty() && d.details.plugin != old.details.plugin;
        // A stored password hash belongs to the plugin that made it, so a new plugin can't take
        // over the old password.
        if (pluginChanges && d.password.empty() && !d.noPassword)
            throw UserAdminPlanError("Changing the authentication plugin needs a new password.");
        if (pluginChanges && caps.isMariaDB)
            throw UserAdminPlanError(
                "Changing the authentication plugin isn't supported on MariaDB here; the account keeps " +
                (old.details.plugin.empty() ? std::string("its plugin") : old.details.plugin) + ".");
        // Choosing no password for an account that already has none writes nothing. Without a
        // typed password or a plugin change, the credentials are touched only to remove an
        // existing password.
        if (!d.password.empty() || pluginChanges || (d.noPassword && old.details.hasPassword)) {
            const std::string password = d.noPassword ? std::string() : d.password;
            std::string s = "ALTER USER " + account;
            if (pluginChanges)
                s += " IDENTIFIED WITH " + d.details.plugin + " BY " + SQL::literal(password);
            else if (caps.isMariaDB && !isNativePlugin(old.details.plugin))
                s += identifiedVia(old.details.plugin, password);
            else
                s += " IDENTIFIED BY " + SQL::literal(password);
            out.push_back(std::move(s));
        }
    }
    // Attribute changes are collected and sent as one ALTER USER. A changed TLS requirement and a
    // new lock give "REQUIRE SSL ACCOUNT LOCK" after the account, in the clause order the grammar
    // asks for.
    std::vector<std::string> clauses;
    if (!sameRequirement(old.details, d.details)) clauses.push_back(requirement(d.details));
    if (auto limits = limitClauses(old.details, d.details); !limits.empty())
        clauses.push_back("WITH " + joined(limits, " "));
    if (caps.passwordExpiry && !d.details.isRole) {
        if (d.expireNow)
            clauses.push_back("PASSWORD EXPIRE");
        else if (d.expiry != old.expiry)
            clauses.push_back(d.expiry.sql());
    }
    // Tested before the lock clause is added, and only when the lock state differs, so a MariaDB
    // role can still be edited in other ways.
    if (caps.accountLock && d.details.locked != old.details.locked && caps.isMariaDB && d.details.isRole)
        throw UserAdminPlanError("MariaDB roles can't be locked or unlocked; only user accounts can.");
    if (caps.accountLock && d.details.locked != old.details.locked)
        clauses.push_back(d.details.locked ? "ACCOUNT LOCK" : "ACCOUNT UNLOCK");
    // A comment that was cleared is also a change and is written as an empty literal, which
    // removes the old text.
    if (caps.comment && d.details.comment != old.details.comment)
        clauses.push_back("COMMENT " + SQL::literal(d.details.comment));
    // Without changed attributes there is no ALTER USER, since one with no clauses would be
    // pointless. A draft that differs only in its grants goes straight to the statements below.
    if (!clauses.empty()) out.push_back("ALTER USER " + account + " " + joined(clauses, " "));
    for (auto& s : grantStatements(old.grants, d.grants, account)) out.push_back(std::move(s));
    for (auto& s : roleStatements(old.roles, d.roles, old.defaultRoles, d.defaultRoles, account, caps))
        out.push_back(std::move(s));
    return out;
}

}  // namespace

// The limits the two servers set on the length of a user name, in characters rather than bytes.
std::size_t maxUserNameLength(const UserAdminCapabilities& caps) { return caps.isMariaDB ? 128 : 32; }

std::string accountText(const AccountDetails& details, const UserAdminCapabilities& caps) {
    // MariaDB names a role without a host, so "reader" is written as 'reader' alone, while on
    // MySQL a role takes the same 'user'@'host' form as a user.
    if (caps.isMariaDB && details.isRole) return SQL::literal(details.name.user);
    return details.name.sql();
}

std::vector<std::string> plan(const std::optional<AccountDraft>& from, const AccountDraft& to,
                              const UserAdminCapabilities& caps,
                              const std::set<std::string>& knownPrivileges) {
    validate(to, caps);
    const bool isNew = !from || to.isNew;
    // A draft marked as new ignores any earlier one, so what that one held can neither excuse a
    // privilege nor count as already granted. When isNew is false, the optional is known to hold a
    // value, which the dereference in the last line relies on.
    const std::optional<AccountDraft> old = isNew ? std::nullopt : from;
    checkPlugin(to.details.plugin, caps);
    checkGrants(old, to, knownPrivileges);
    checkColumnGrants(old, to);
    checkRoles(old, to, caps);
    return isNew ? planNew(to, caps) : planExisting(*old, to, caps);
}

std::string drop(const AccountDetails& details, const UserAdminCapabilities& caps) {
    return (details.isRole ? "DROP ROLE " : "DROP USER ") + accountText(details, caps);
}

std::vector<std::string> warnings(const std::optional<AccountDraft>& from, const AccountDraft& to) {
    std::vector<std::string> out;
    if (to.details.isRole || to.details.name.host != "%") return out;
    bool isNew = !from || to.isNew;
    // An existing account counts as having no password when it had none before and none has been
    // typed now. The isNew test has to come first, as it guards the access to the earlier draft.
    bool noPassword = to.noPassword || (!isNew && to.password.empty() && !from->details.hasPassword);
    if (noPassword)
        out.push_back(
            "This account has no password and accepts logins from any host (%): anyone who can reach the "
            "server can sign in as it.");
    return out;
}

}  // namespace quarn::UserAdminSQL
