#pragma once
// The account statement planner: checks an edited account and returns the ordered statements that
// create it, or rename and alter it, then apply its grants and roles. Edits the server's
// statements can't express are refused with a UserAdminPlanError naming them, never dropped.
// Texts only; the caller runs them in order. Pure functions, safe from any thread.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/admin/account_model.h"
#include "core/admin/capabilities.h"

namespace quarn::UserAdminSQL {

// `knownPrivileges`: the names the server lists in SHOW PRIVILEGES (the loader's snapshot);
// with none, the catalog's names and those the old state already holds are accepted.
std::vector<std::string> plan(const std::optional<AccountDraft>& from, const AccountDraft& to,
                              const UserAdminCapabilities& caps,
                              const std::set<std::string>& knownPrivileges = {});
std::string drop(const AccountDetails& details, const UserAdminCapabilities& caps = {});

// Cautions about an edit that the plan still carries out (an account open to every host without a
// password).
std::vector<std::string> warnings(const std::optional<AccountDraft>& from, const AccountDraft& to);

// The account as the statements name it: 'user'@'host', or the user alone for a MariaDB role,
// which has no host.
std::string accountText(const AccountDetails& details, const UserAdminCapabilities& caps);
// The longest user name the server accepts (MariaDB 128, MySQL 32).
std::size_t maxUserNameLength(const UserAdminCapabilities& caps);

}  // namespace quarn::UserAdminSQL
