#pragma once
// The pieces of an account plan that compare two states: GRANT and REVOKE statements between two
// lists of scope grants, role and default-role statements, changed resource-limit clauses, and a
// privilege list in its fixed display order. Texts only, without a trailing ";"; nothing is written
// for what did not change. Pure functions, safe from any thread.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/admin/account_model.h"
#include "core/admin/capabilities.h"

namespace quarn::UserAdminSQL {

std::vector<std::string> limitClauses(const std::optional<AccountDetails>& old,
                                      const AccountDetails& updated);
std::string list(const std::set<std::string>& privileges);
// `account` is the account's SQL text, inserted unchanged. Column grants are not compared here;
// those the new state keeps on a table are granted again after a REVOKE that takes them away.
std::vector<std::string> grantStatements(const std::vector<ScopeGrant>& from,
                                         const std::vector<ScopeGrant>& to, const std::string& account);
std::vector<std::string> roleStatements(const std::vector<RoleGrant>& from, const std::vector<RoleGrant>& to,
                                        const AccountNameSet& oldDefaults, const AccountNameSet& newDefaults,
                                        const std::string& account, const UserAdminCapabilities& caps);

}  // namespace quarn::UserAdminSQL
