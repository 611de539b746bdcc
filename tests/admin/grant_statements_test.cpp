// GRANT and REVOKE between two grant lists, role and default-role statements, limit clauses and
// the privilege list order.
#include "core/admin/grant_statements.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Lines = std::vector<std::string>;
const std::string A = "'app'@'%'";

ScopeGrant grant(GrantScope s, std::set<std::string> p, bool all = false, bool option = false,
                 std::map<std::string, std::vector<std::string>> cols = {}) {
    return {std::move(s), std::move(p), all, option, std::move(cols)};
}

TEST(UserAdminSQL, GrantStatements) {
    const auto shop = GrantScope::database("shop");
    const auto users = GrantScope::table("shop", "users");
    struct Case {
        const char* name;
        std::vector<ScopeGrant> from, to;
        Lines expected;
    } cases[] = {
        {"both empty", {}, {}, {}},
        {"equal", {grant(shop, {"SELECT"})}, {grant(shop, {"SELECT"})}, {}},
        {"all and grant option dropped",
         {grant(shop, {}, true, true)},
         {},
         {"REVOKE ALL PRIVILEGES ON `shop`.* FROM " + A, "REVOKE GRANT OPTION ON `shop`.* FROM " + A}},
        {"to all privileges",
         {grant(shop, {"SELECT", "INSERT"})},
         {grant(shop, {}, true)},
         {"GRANT ALL PRIVILEGES ON `shop`.* TO " + A}},
        {"from all to select",
         {grant(shop, {}, true)},
         {grant(shop, {"SELECT"})},
         {"REVOKE ALL PRIVILEGES ON `shop`.* FROM " + A, "GRANT SELECT ON `shop`.* TO " + A}},
        {"added then removed",
         {grant(shop, {"SELECT", "INSERT"})},
         {grant(shop, {"SELECT", "UPDATE"})},
         {"GRANT UPDATE ON `shop`.* TO " + A, "REVOKE INSERT ON `shop`.* FROM " + A}},
        {"only the grant option",
         {grant(shop, {}, true)},
         {grant(shop, {}, true, true)},
         {"GRANT GRANT OPTION ON `shop`.* TO " + A}},
        {"display order",
         {},
         {grant(GrantScope::global(), {"TRIGGER", "BACKUP_ADMIN", "SELECT", "AUDIT_ADMIN", "CREATE"})},
         {"GRANT SELECT, CREATE, TRIGGER, AUDIT_ADMIN, BACKUP_ADMIN ON *.* TO " + A}},
        {"scope order",
         {},
         {grant(GrantScope::routine("PROCEDURE", "shop", "tidy"), {"EXECUTE"}), grant(users, {"SELECT"}),
          grant(GrantScope::database("Beta"), {"SELECT"}), grant(GrantScope::database("alpha"), {"SELECT"}),
          grant(GrantScope::global(), {"PROCESS"})},
         {"GRANT PROCESS ON *.* TO " + A, "GRANT SELECT ON `alpha`.* TO " + A,
          "GRANT SELECT ON `Beta`.* TO " + A, "GRANT SELECT ON `shop`.`users` TO " + A,
          "GRANT EXECUTE ON PROCEDURE `shop`.`tidy` TO " + A}},
        {"column privileges alone make nothing",
         {grant(users, {}, false, false, {{"SELECT", {"a"}}})},
         {grant(users, {}, false, false, {{"SELECT", {"b"}}})},
         {}},
        {"first entry of a repeated scope",
         {},
         {grant(shop, {"SELECT"}), grant(shop, {"INSERT"})},
         {"GRANT SELECT ON `shop`.* TO " + A}},
        // A REVOKE on a table takes the column grants of those privileges with it: kept ones come back.
        {"revoke all keeps the column grants",
         {grant(users, {}, true, false, {{"UPDATE", {"a"}}})},
         {grant(users, {"INSERT"}, false, false, {{"UPDATE", {"a"}}})},
         {"REVOKE ALL PRIVILEGES ON `shop`.`users` FROM " + A, "GRANT INSERT ON `shop`.`users` TO " + A,
          "GRANT UPDATE (`a`) ON `shop`.`users` TO " + A}},
        {"revoke of one privilege keeps its column grant",
         {grant(users, {"SELECT", "INSERT"}, false, false, {{"SELECT", {"b", "c`d"}}, {"UPDATE", {"a"}}})},
         {grant(users, {"INSERT"}, false, false, {{"SELECT", {"b", "c`d"}}, {"UPDATE", {"a"}}})},
         {"REVOKE SELECT ON `shop`.`users` FROM " + A,
          "GRANT SELECT (`b`, `c``d`) ON `shop`.`users` TO " + A}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAdminSQL::grantStatements(c.from, c.to, A), c.expected) << c.name;
}

TEST(UserAdminSQL, RoleStatements) {
    const AccountName r1{"r1", "%"}, zed{"Zed", "%"}, alice{"alice", "%"};
    const UserAdminCapabilities mysql;
    struct Case {
        const char* name;
        std::vector<RoleGrant> from, to;
        AccountNameSet oldDefaults, newDefaults;
        Lines expected;
    } cases[] = {
        {"unchanged", {{r1, false}}, {{r1, false}}, {}, {}, {}},
        {"admin option gained",
         {{r1, false}},
         {{r1, true}},
         {},
         {},
         {"GRANT 'r1'@'%' TO " + A + " WITH ADMIN OPTION"}},
        {"admin option lost",
         {{r1, true}},
         {{r1, false}},
         {},
         {},
         {"REVOKE 'r1'@'%' FROM " + A, "GRANT 'r1'@'%' TO " + A}},
        {"role order",
         {},
         {{zed, false}, {alice, true}},
         {},
         {},
         {"GRANT 'alice'@'%' TO " + A + " WITH ADMIN OPTION", "GRANT 'Zed'@'%' TO " + A}},
        {"revoked", {{r1, false}}, {}, {}, {}, {"REVOKE 'r1'@'%' FROM " + A}},
        {"default not among the roles", {{r1, false}}, {{r1, false}}, {r1}, {r1, zed}, {}},
        {"defaults set in role order",
         {},
         {{zed, false}, {alice, false}},
         {},
         {zed, alice},
         {"GRANT 'alice'@'%' TO " + A, "GRANT 'Zed'@'%' TO " + A,
          "SET DEFAULT ROLE 'alice'@'%', 'Zed'@'%' TO " + A}},
        {"defaults cleared", {{r1, false}}, {{r1, false}}, {r1}, {}, {"SET DEFAULT ROLE NONE TO " + A}},
        {"first entry of a repeated role", {}, {{r1, false}, {r1, true}}, {}, {}, {"GRANT 'r1'@'%' TO " + A}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserAdminSQL::roleStatements(c.from, c.to, c.oldDefaults, c.newDefaults, A, mysql),
                  c.expected)
            << c.name;
    EXPECT_TRUE(
        UserAdminSQL::roleStatements({}, {{r1, true}}, {}, {r1}, A, UserAdminCapabilities("10.11.6-MariaDB"))
            .empty());
}

TEST(UserAdminSQL, LimitClauses) {
    AccountDetails zero(AccountName{"u", "%"});
    EXPECT_TRUE(UserAdminSQL::limitClauses(std::nullopt, zero).empty());
    AccountDetails set = zero;
    set.maxQueries = 10;
    set.maxUserConnections = 5;
    EXPECT_EQ(UserAdminSQL::limitClauses(std::nullopt, set),
              (Lines{"MAX_QUERIES_PER_HOUR 10", "MAX_USER_CONNECTIONS 5"}));
    AccountDetails cleared = set;
    cleared.maxQueries = 0;
    EXPECT_EQ(UserAdminSQL::limitClauses(set, cleared), (Lines{"MAX_QUERIES_PER_HOUR 0"}));
    AccountDetails negative = set;
    negative.maxUpdates = -3;
    negative.maxConnections = 7;
    EXPECT_EQ(UserAdminSQL::limitClauses(set, negative),
              (Lines{"MAX_UPDATES_PER_HOUR 0", "MAX_CONNECTIONS_PER_HOUR 7"}));
    AccountDetails newNegative = zero;
    newNegative.maxUpdates = -3;
    EXPECT_TRUE(UserAdminSQL::limitClauses(std::nullopt, newNegative).empty());
}

TEST(UserAdminSQL, PrivilegeList) {
    EXPECT_EQ(UserAdminSQL::list({}), "");
    EXPECT_EQ(UserAdminSQL::list({"DROP ROLE", "ZED", "SELECT", "ABC"}), "SELECT, DROP ROLE, ABC, ZED");
}

}  // namespace
}  // namespace quarn
