// The privilege lists, levels, groups, display order and grant presets.
#include "core/admin/privilege_catalog.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Groups = std::vector<std::pair<PrivilegeGroup, std::vector<std::string>>>;

TEST(PrivilegeCatalog, ListsAndGroups) {
    EXPECT_EQ(PrivilegeCatalog::data().size(), 8u);
    EXPECT_EQ(PrivilegeCatalog::structure().size(), 10u);
    EXPECT_EQ(PrivilegeCatalog::administration().size(), 12u);
    EXPECT_EQ(PrivilegeCatalog::staticGlobal().size(), 30u);
    EXPECT_EQ(PrivilegeCatalog::databaseLevel().size(), 18u);
    EXPECT_EQ(PrivilegeCatalog::fallback().size(), 30u);
    EXPECT_EQ(PrivilegeCatalog::fallback().front(), (PrivilegeInfo{"SELECT", "", ""}));
    struct {
        const char* name;
        PrivilegeGroup group;
    } cases[] = {{"SELECT", PrivilegeGroup::data},
                 {"TRIGGER", PrivilegeGroup::structure},
                 {"CREATE TABLESPACE", PrivilegeGroup::administration},
                 {"BACKUP_ADMIN", PrivilegeGroup::dynamic},
                 {"GRANT OPTION", PrivilegeGroup::administration},
                 {"select", PrivilegeGroup::administration}};
    for (const auto& c : cases) EXPECT_EQ(PrivilegeCatalog::group(c.name), c.group) << c.name;
    EXPECT_TRUE((PrivilegeInfo{"BACKUP_ADMIN", "", ""}.isDynamic()));
    EXPECT_TRUE((PrivilegeInfo{"SYSTEM_VARIABLES_ADMIN", "", ""}.isDynamic()));
    EXPECT_FALSE((PrivilegeInfo{"SELECT", "", ""}.isDynamic()));
    EXPECT_FALSE((PrivilegeInfo{"GRANT OPTION", "", ""}.isDynamic()));
    EXPECT_EQ(text(PrivilegeGroup::dynamic), "Dynamic (fine-grained admin)");
    EXPECT_EQ(privilegeGroup("Data"), PrivilegeGroup::data);
    EXPECT_EQ(privilegeGroup("data"), std::nullopt);
}

TEST(PrivilegeCatalog, Levels) {
    using L = PrivilegeLevel;
    struct {
        const char* name;
        L level;
        bool applies;
    } cases[] = {
        {"GRANT OPTION", L::global, true},
        {"GRANT OPTION", L::database, false},
        {"EVENT", L::database, true},
        {"EVENT", L::table, false},
        {"EXECUTE", L::routine, true},
        {"EXECUTE", L::table, false},
        {"ALTER ROUTINE", L::database, true},
        {"ALTER ROUTINE", L::routine, true},
        {"CREATE TEMPORARY TABLES", L::database, true},
        {"CREATE TEMPORARY TABLES", L::table, false},
        {"CREATE TEMPORARY TABLES", L::routine, false},
        {"select", L::table, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrivilegeCatalog::applies(c.name, c.level), c.applies) << c.name << " at " << text(c.level);
}

TEST(PrivilegeCatalog, Ordered) {
    std::vector<std::string> mixed{"SUPER",       "SELECT", "BACKUP_ADMIN", "PROXY",
                                   "AUDIT_ADMIN", "UPDATE", "USAGE"};
    EXPECT_EQ(PrivilegeCatalog::ordered(mixed, PrivilegeLevel::global),
              (Groups{{PrivilegeGroup::data, {"SELECT", "UPDATE"}},
                      {PrivilegeGroup::administration, {"SUPER", "PROXY", "USAGE"}},
                      {PrivilegeGroup::dynamic, {"AUDIT_ADMIN", "BACKUP_ADMIN"}}}));
    EXPECT_EQ(PrivilegeCatalog::ordered(mixed, PrivilegeLevel::table),
              (Groups{{PrivilegeGroup::data, {"SELECT", "UPDATE"}}}));
    EXPECT_TRUE(PrivilegeCatalog::ordered({}, PrivilegeLevel::global).empty());
    std::vector<std::string> all;
    for (const auto& p : PrivilegeCatalog::fallback()) all.push_back(p.name);
    std::reverse(all.begin(), all.end());
    EXPECT_EQ(PrivilegeCatalog::ordered(all, PrivilegeLevel::global),
              (Groups{{PrivilegeGroup::data, PrivilegeCatalog::data()},
                      {PrivilegeGroup::structure, PrivilegeCatalog::structure()},
                      {PrivilegeGroup::administration, PrivilegeCatalog::administration()}}));
    // Repeats outside the lists are kept; listed names come once.
    EXPECT_EQ(PrivilegeCatalog::ordered({"X_A", "X_A", "SELECT", "SELECT"}, PrivilegeLevel::global),
              (Groups{{PrivilegeGroup::data, {"SELECT"}}, {PrivilegeGroup::dynamic, {"X_A", "X_A"}}}));
}

TEST(GrantPreset, PrivilegesForALevel) {
    EXPECT_EQ(GrantPreset::developer().privileges.size(), 18u);
    EXPECT_EQ(GrantPreset::developer().privilegesFor(PrivilegeLevel::table, {}),
              PrivilegeCatalog::tableLevel());
    EXPECT_TRUE(GrantPreset::readOnly().privilegesFor(PrivilegeLevel::routine, {}).empty());
    std::set<std::string> known(PrivilegeCatalog::staticGlobal());
    auto backup = GrantPreset::backup().privilegesFor(PrivilegeLevel::global, known);
    EXPECT_EQ(backup.size(), 8u);
    EXPECT_FALSE(backup.contains("BACKUP_ADMIN"));
    EXPECT_TRUE(GrantPreset::full().privilegesFor(PrivilegeLevel::global, {}).empty());
    EXPECT_TRUE(GrantPreset::full().all);
    std::vector<std::string> names;
    for (const auto& p : GrantPreset::global()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Read only", "Read & write", "Developer", "Backup operator",
                                               "Monitoring", "Full access"}));
    EXPECT_EQ(GrantPreset::database().size(), 4u);
}

}  // namespace
}  // namespace quarn
