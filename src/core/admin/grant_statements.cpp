/*
 * Compares an account's old and new state and writes the SQL texts that lead from one to the
 * other. grantStatements and roleStatements both index the two sides, visit the union of their
 * keys in sorted order, and diff each pair. The order of the output matters: privileges come
 * before the column grants that restore what a REVOKE removed, and default roles are set after the
 * role changes. limitClauses returns only fragments for a larger statement. `account` is inserted
 * as given, so it must already be in SQL form.
 */
#include "core/admin/grant_statements.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/admin/admin_text.h"
#include "core/admin/privilege_catalog.h"
#include "core/sql/sql.h"

namespace quarn::UserAdminSQL {

// With no old state only positive limits are written. Otherwise each changed one is, including a
// change from 100 to 0, because a limit left out of the statement would keep its old value.
// Negative values are written as 0.
std::vector<std::string> limitClauses(const std::optional<AccountDetails>& old, const AccountDetails& n) {
    struct Limit {
        const char* keyword;
        std::int64_t AccountDetails::*field;
    };
    static constexpr Limit limits[] = {
        {"MAX_QUERIES_PER_HOUR", &AccountDetails::maxQueries},
        {"MAX_UPDATES_PER_HOUR", &AccountDetails::maxUpdates},
        {"MAX_CONNECTIONS_PER_HOUR", &AccountDetails::maxConnections},
        {"MAX_USER_CONNECTIONS", &AccountDetails::maxUserConnections},
    };
    std::vector<std::string> out;
    for (const auto& l : limits) {
        std::int64_t value = n.*l.field;
        if (!old) {
            if (value > 0) out.push_back(std::string(l.keyword) + " " + std::to_string(value));
        } else if (value != (*old).*l.field) {
            out.push_back(std::string(l.keyword) + " " + std::to_string(std::max<std::int64_t>(0, value)));
        }
    }
    return out;
}

std::string list(const std::set<std::string>& privileges) {
    // Built once on first use. A name found in more than one catalog list keeps its first
    // position.
    static const std::unordered_map<std::string, int> position = [] {
        std::unordered_map<std::string, int> m;
        int i = 0;
        for (const auto* l :
             {&PrivilegeCatalog::data(), &PrivilegeCatalog::structure(), &PrivilegeCatalog::administration()})
            for (const auto& n : *l) m.emplace(n, i++);
        return m;
    }();
    std::vector<std::pair<int, std::string>> keyed;
    for (const auto& p : privileges) {
        auto it = position.find(p);
        // Names the catalog lacks share position 999, so they follow the known ones and sort
        // alphabetically among themselves, as long as catalog positions stay below 999.
        keyed.emplace_back(it == position.end() ? 999 : it->second, p);
    }
    std::sort(keyed.begin(), keyed.end());
    std::string out;
    for (const auto& [pos, name] : keyed) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

namespace {

// Scopes in level order, then by their lower-cased SQL; ties keep first-seen order.
template <typename T, typename Key>
std::vector<const T*> unionInOrder(const std::vector<T>& a, const std::vector<T>& b, Key key,
                                   std::map<std::string, const T*>& oldIndex,
                                   std::map<std::string, const T*>& newIndex) {
    // The pointers refer to elements of `a` and `b`, which must stay unchanged while the result is
    // used. For a key on both sides the visited item is the old one, so callers look up both sides
    // by key.
    std::vector<const T*> visit;
    auto index = [&](const std::vector<T>& items, std::map<std::string, const T*>& idx) {
        for (const auto& item : items) idx.try_emplace(key(item), &item);
    };
    index(a, oldIndex);
    index(b, newIndex);
    std::map<std::string, bool> seen;
    for (const auto* items : {&a, &b})
        for (const auto& item : *items)
            if (seen.try_emplace(key(item), true).second) visit.push_back(&item);
    return visit;
}

// Letter case is kept, so scopes differing only in case are diffed separately although they sort
// together.
std::string scopeKey(const ScopeGrant& g) {
    return std::to_string(g.scope.value.index()) + "\x1f" + g.scope.sql();
}

// `columns` must not be empty, or the statement would carry empty parentheses; the caller checks
// this.
std::string columnGrant(const std::string& privilege, const std::vector<std::string>& columns,
                        const std::string& target, const std::string& account) {
    std::string cols;
    for (const auto& c : columns) {
        if (!cols.empty()) cols += ", ";
        cols += SQL::ident(c);
    }
    return "GRANT " + privilege + " (" + cols + ") ON " + target + " TO " + account;
}

}  // namespace

std::vector<std::string> grantStatements(const std::vector<ScopeGrant>& from,
                                         const std::vector<ScopeGrant>& to, const std::string& account) {
    std::map<std::string, const ScopeGrant*> oldIndex, newIndex;
    auto visit = unionInOrder(from, to, scopeKey, oldIndex, newIndex);
    std::vector<std::pair<std::pair<std::size_t, std::string>, const ScopeGrant*>> ordered;
    for (const auto* g : visit)
        ordered.push_back({{g->scope.value.index(), admin_text::lowercased(g->scope.sql())}, g});
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Stands in for the side that lacks a scope, so a scope only in `from` has its rights revoked
    // and one only in `to` has them granted. Its global scope is just a filler and is not read.
    const ScopeGrant none{GrantScope::global(), {}, false, false, {}};
    std::vector<std::string> out;
    for (const auto& [sortKey, g] : ordered) {
        std::string key = scopeKey(*g);
        const ScopeGrant& O = oldIndex.contains(key) ? *oldIndex[key] : none;
        const ScopeGrant& N = newIndex.contains(key) ? *newIndex[key] : none;
        const std::string T = g->scope.sql();
        std::set<std::string> wiped;  // privileges whose column grants a REVOKE takes away
        bool wipedAll = false;
        if (N.all && !O.all) {
            out.push_back("GRANT ALL PRIVILEGES ON " + T + " TO " + account);
        } else if (O.all && !N.all) {
            // Revoking ALL leaves no privilege on the scope, so the new ones are granted again in
            // full, not as a difference: going from ALL to SELECT gives a REVOKE ALL PRIVILEGES
            // and then a GRANT SELECT.
            out.push_back("REVOKE ALL PRIVILEGES ON " + T + " FROM " + account);
            wipedAll = true;
            if (!N.privileges.empty())
                out.push_back("GRANT " + list(N.privileges) + " ON " + T + " TO " + account);
        } else if (!O.all && !N.all) {
            // From SELECT, INSERT to SELECT, UPDATE this grants UPDATE and revokes INSERT, leaving
            // SELECT untouched. set_difference needs sorted input, which std::set provides.
            std::set<std::string> added, removed;
            std::set_difference(N.privileges.begin(), N.privileges.end(), O.privileges.begin(),
                                O.privileges.end(), std::inserter(added, added.end()));
            std::set_difference(O.privileges.begin(), O.privileges.end(), N.privileges.begin(),
                                N.privileges.end(), std::inserter(removed, removed.end()));
            if (!added.empty()) out.push_back("GRANT " + list(added) + " ON " + T + " TO " + account);
            if (!removed.empty()) out.push_back("REVOKE " + list(removed) + " ON " + T + " FROM " + account);
            wiped = removed;
        }
        // Runs after the REVOKE above, since column grants written earlier would be taken away
        // again with the table-level privilege.
        if (std::holds_alternative<GrantScope::Table>(g->scope.value) && newIndex.contains(key))
            for (const auto& [privilege, columns] : N.columnPrivileges)
                if (!columns.empty() && (wipedAll || wiped.contains(privilege)))
                    out.push_back(columnGrant(privilege, columns, T, account));
        // ALL PRIVILEGES does not include the grant option, so it is granted and revoked by
        // statements of its own.
        if (N.grantOption && !O.grantOption) out.push_back("GRANT GRANT OPTION ON " + T + " TO " + account);
        if (O.grantOption && !N.grantOption)
            out.push_back("REVOKE GRANT OPTION ON " + T + " FROM " + account);
    }
    return out;
}

std::vector<std::string> roleStatements(const std::vector<RoleGrant>& from, const std::vector<RoleGrant>& to,
                                        const AccountNameSet& oldDefaults, const AccountNameSet& newDefaults,
                                        const std::string& account, const UserAdminCapabilities& caps) {
    if (!caps.roles) return {};
    std::unordered_map<AccountName, const RoleGrant*, AccountNameHash> oldIndex, newIndex;
    std::vector<AccountName> visit;
    for (const auto* items : {&from, &to})
        for (const auto& r : *items) {
            auto& idx = items == &from ? oldIndex : newIndex;
            idx.try_emplace(r.role, &r);
            if (std::find(visit.begin(), visit.end(), r.role) == visit.end()) visit.push_back(r.role);
        }
    // The sort makes the statement order independent of the order in which roles were listed.
    std::stable_sort(visit.begin(), visit.end());
    std::vector<std::string> out;
    for (const auto& role : visit) {
        const std::string R = role.sql();
        auto o = oldIndex.find(role);
        auto n = newIndex.find(role);
        if (o != oldIndex.end() && n != newIndex.end()) {
            if (o->second->adminOption == n->second->adminOption) continue;
            if (n->second->adminOption) {
                out.push_back("GRANT " + R + " TO " + account + " WITH ADMIN OPTION");
            } else {
                // The admin option can't be taken away on its own, so the role is revoked and
                // granted again without it.
                out.push_back("REVOKE " + R + " FROM " + account);
                out.push_back("GRANT " + R + " TO " + account);
            }
        } else if (o != oldIndex.end()) {
            out.push_back("REVOKE " + R + " FROM " + account);
        } else {
            out.push_back("GRANT " + R + " TO " + account +
                          (n->second->adminOption ? " WITH ADMIN OPTION" : ""));
        }
    }
    // Only roles the account will hold can be defaults, so with defaults a and b but only a
    // granted, just a remains.
    AccountNameSet effective;
    for (const auto& d : newDefaults)
        if (newIndex.contains(d)) effective.insert(d);
    // SET DEFAULT ROLE replaces the whole list, so all names are written, not the difference.
    // Revoking the sole default role leaves nothing and gives NONE.
    if (effective != oldDefaults) {
        std::vector<AccountName> sorted(effective.begin(), effective.end());
        std::sort(sorted.begin(), sorted.end(), AccountNameLess{});
        std::string names;
        for (const auto& d : sorted) names += (names.empty() ? "" : ", ") + d.sql();
        out.push_back("SET DEFAULT ROLE " + (names.empty() ? std::string("NONE") : names) + " TO " + account);
    }
    return out;
}

}  // namespace quarn::UserAdminSQL
