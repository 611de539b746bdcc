#pragma once
// The read side of account administration: the account list of a MySQL or MariaDB server with
// the current login, the server's privileges, its authentication plugins and role memberships,
// and for one account its grants, default roles, create statement and open sessions. Runs fixed
// statements one after another on a session the caller owns; only the account list is required,
// every other read falls back to an empty or default value. Texts that can hold password hashes
// (raw SHOW GRANTS lines, SHOW CREATE USER) come back masked. Stateless; one call per session at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/admin/account_model.h"
#include "core/admin/capabilities.h"
#include "core/admin/privilege_catalog.h"

namespace quarn {

class MySQLClient;
struct QueryResult;

struct UserAdminSnapshot {
    std::vector<AccountDetails> accounts;
    std::optional<AccountName> currentUser;
    std::vector<PrivilegeInfo> privileges;
    std::vector<std::string> plugins;
    std::map<AccountName, std::vector<AccountName>, AccountNameLess> members;
};

namespace UserAdmin {

// Throws QuarnError preflight when mysql.user can't be read.
UserAdminSnapshot load(MySQLClient& session, const UserAdminCapabilities& caps);
// The parsed grants of the account and its SHOW GRANTS lines with password hashes masked. Lines
// granted to anyone else are not merged. Throws the session's error.
std::pair<AccountGrants, std::vector<std::string>> grants(MySQLClient& session, const AccountName& account);
AccountNameSet defaultRoles(MySQLClient& session, const AccountName& account,
                            const UserAdminCapabilities& caps);
// SHOW CREATE USER with password hashes masked, or nothing.
std::optional<std::string> showCreate(MySQLClient& session, const AccountName& account);
// The ids of the other sessions the server took for this account: those whose user and client
// host it would give to no other, more specific account. Empty when the account list can't be read.
std::vector<std::int64_t> sessions(MySQLClient& session, const AccountName& account);
std::pair<AccountDraft, std::vector<std::string>> loadDraft(const AccountDetails& details,
                                                            MySQLClient& session,
                                                            const UserAdminCapabilities& caps);

// The pure readings of the snapshot: one AccountDetails per row of SELECT * FROM mysql.user (columns
// found by name whatever their case, roles told by is_role, by the "from" side of a role edge, or by
// a locked, expired, passwordless non-system account), and the holders of each role.
using RoleEdge = std::pair<AccountName, AccountName>;  // role, holder
std::vector<AccountDetails> accounts(const QueryResult& users, const std::vector<RoleEdge>& edges);
std::map<AccountName, std::vector<AccountName>, AccountNameLess> members(const std::vector<RoleEdge>& edges);

// Whether a client host (as PROCESSLIST shows it, a port after the last ":" allowed) is matched by
// an account's host pattern ("%" and "_" wildcards, "\" escapes, letter case ignored; an IPv4
// network with its mask).
bool hostMatches(std::string_view pattern, std::string_view clientHost);
// The account the server logs a client in as, from `accounts`: the user's own or an anonymous one
// (user ""), the most specific matching host first, in the server's order. None when none matches.
std::optional<AccountName> sessionAccount(const std::vector<AccountName>& accounts, std::string_view user,
                                          std::string_view clientHost);

}  // namespace UserAdmin
}  // namespace quarn
