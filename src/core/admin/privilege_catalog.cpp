/*
 * Holds three ordered lists of privilege names and derives nearly everything else from them: the
 * level sets, the display groups and the presets. `applies` is the shared filter: `ordered` uses
 * it to drop names a level can't take before grouping them, and `privilegesFor` uses it to cut a
 * preset down to a level. Names outside the lists are still accepted at global level and sorted
 * into a group by whether they contain an underscore. A privilege added to one of the lists
 * therefore reaches the sets, the fallback and the display order together, but the table and
 * routine sets are written out separately.
 */
#include "core/admin/privilege_catalog.h"

#include <algorithm>

namespace quarn {

namespace {
// Indexed by the enum's value, so the order must match PrivilegeGroup, and the loop bound in
// `privilegeGroup` must match the number of entries.
constexpr std::string_view groupTexts[] = {"Data", "Structure", "Administration",
                                           "Dynamic (fine-grained admin)"};

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

std::string_view text(PrivilegeGroup g) { return groupTexts[static_cast<int>(g)]; }
// The inverse of `text`: only an exact match of the display text is found, including case.
std::optional<PrivilegeGroup> privilegeGroup(std::string_view t) {
    for (int i = 0; i < 4; ++i)
        if (groupTexts[i] == t) return static_cast<PrivilegeGroup>(i);
    return std::nullopt;
}

// BACKUP_ADMIN is dynamic, while LOCK TABLES has no underscore and is not. The lookup keeps a
// listed name static even if one with an underscore is added later.
bool PrivilegeInfo::isDynamic() const {
    return name.find('_') != std::string::npos && !PrivilegeCatalog::staticGlobal().contains(name);
}

namespace PrivilegeCatalog {

// The order here, as in the next two lists, is the display order that `ordered` follows, so moving
// an entry changes what the user sees.
const std::vector<std::string>& data() {
    static const std::vector<std::string> v{
        "SELECT",     "INSERT", "UPDATE", "DELETE", "EXECUTE", "SHOW VIEW", "CREATE TEMPORARY TABLES",
        "LOCK TABLES"};
    return v;
}
const std::vector<std::string>& structure() {
    static const std::vector<std::string> v{"CREATE",     "ALTER",       "DROP",           "INDEX",
                                            "REFERENCES", "CREATE VIEW", "CREATE ROUTINE", "ALTER ROUTINE",
                                            "EVENT",      "TRIGGER"};
    return v;
}
const std::vector<std::string>& administration() {
    static const std::vector<std::string> v{"SHOW DATABASES",
                                            "PROCESS",
                                            "RELOAD",
                                            "SHUTDOWN",
                                            "FILE",
                                            "SUPER",
                                            "REPLICATION CLIENT",
                                            "REPLICATION SLAVE",
                                            "CREATE USER",
                                            "CREATE ROLE",
                                            "DROP ROLE",
                                            "CREATE TABLESPACE"};
    return v;
}
const std::set<std::string>& staticGlobal() {
    static const std::set<std::string> s = [] {
        std::set<std::string> out(data().begin(), data().end());
        out.insert(structure().begin(), structure().end());
        out.insert(administration().begin(), administration().end());
        return out;
    }();
    return s;
}
// The administration list is left out, so its privileges can't be granted on a single database.
const std::set<std::string>& databaseLevel() {
    static const std::set<std::string> s = [] {
        std::set<std::string> out(data().begin(), data().end());
        out.insert(structure().begin(), structure().end());
        return out;
    }();
    return s;
}
// Not a union of whole lists: EXECUTE, LOCK TABLES and EVENT, for example, are in the database set
// but not here. Each name must also stay in the data or structure list, or `ordered` would treat
// it as an unknown one.
const std::set<std::string>& tableLevel() {
    static const std::set<std::string> s{"SELECT", "INSERT",      "UPDATE",     "DELETE",
                                         "CREATE", "DROP",        "REFERENCES", "INDEX",
                                         "ALTER",  "CREATE VIEW", "SHOW VIEW",  "TRIGGER"};
    return s;
}
const std::set<std::string>& routineLevel() {
    static const std::set<std::string> s{"EXECUTE", "ALTER ROUTINE"};
    return s;
}
// Records for the listed names alone, with context and comment left blank; dynamic privileges are
// not among them.
const std::vector<PrivilegeInfo>& fallback() {
    static const std::vector<PrivilegeInfo> v = [] {
        std::vector<PrivilegeInfo> out;
        for (const auto* list : {&data(), &structure(), &administration()})
            for (const auto& n : *list) out.push_back({n, "", ""});
        return out;
    }();
    return v;
}

bool applies(std::string_view privilege, PrivilegeLevel level) {
    std::string name(privilege);
    switch (level) {
        case PrivilegeLevel::global:
            // Even a name the lists don't know passes here, which is how dynamic privileges get
            // through; the narrower levels accept listed names only.
            return true;
        case PrivilegeLevel::database:
            return databaseLevel().contains(name);
        case PrivilegeLevel::table:
            return tableLevel().contains(name);
        case PrivilegeLevel::routine:
            return routineLevel().contains(name);
    }
    return false;
}

// The lists are tried before the underscore test, so a listed name keeps its group however it is
// spelled. An unknown name without an underscore falls to administration.
PrivilegeGroup group(std::string_view privilege) {
    if (contains(data(), privilege)) return PrivilegeGroup::data;
    if (contains(structure(), privilege)) return PrivilegeGroup::structure;
    if (contains(administration(), privilege)) return PrivilegeGroup::administration;
    if (privilege.find('_') != std::string_view::npos) return PrivilegeGroup::dynamic;
    return PrivilegeGroup::administration;
}

// Listed names come out in catalogue order and once each, whatever the input order; unknown names
// are sorted, and their duplicates stay. For BACKUP_ADMIN, PROCESS, SELECT at global level the
// result is data with SELECT, administration with PROCESS, then dynamic with BACKUP_ADMIN. At
// database level only SELECT is left, and groups without members are omitted.
std::vector<std::pair<PrivilegeGroup, std::vector<std::string>>> ordered(
    const std::vector<std::string>& names, PrivilegeLevel level) {
    std::vector<std::string> kept;
    for (const auto& n : names)
        if (applies(n, level)) kept.push_back(n);
    std::set<std::string> keptSet(kept.begin(), kept.end());
    auto fromList = [&](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (const auto& n : list)
            if (keptSet.contains(n)) out.push_back(n);
        return out;
    };
    // These stay empty below global level, where `applies` has already removed unknown names.
    std::vector<std::string> otherPlain, otherDynamic;
    for (const auto& n : kept) {
        if (contains(data(), n) || contains(structure(), n) || contains(administration(), n)) continue;
        (n.find('_') != std::string::npos ? otherDynamic : otherPlain).push_back(n);
    }
    std::sort(otherPlain.begin(), otherPlain.end());
    std::sort(otherDynamic.begin(), otherDynamic.end());
    std::vector<std::pair<PrivilegeGroup, std::vector<std::string>>> out;
    auto add = [&](PrivilegeGroup g, std::vector<std::string> members) {
        if (!members.empty()) out.emplace_back(g, std::move(members));
    };
    add(PrivilegeGroup::data, fromList(data()));
    add(PrivilegeGroup::structure, fromList(structure()));
    auto admin = fromList(administration());
    // Unknown plain names follow the listed ones, in the same group that `group` gives them.
    admin.insert(admin.end(), otherPlain.begin(), otherPlain.end());
    add(PrivilegeGroup::administration, std::move(admin));
    add(PrivilegeGroup::dynamic, std::move(otherDynamic));
    return out;
}

}  // namespace PrivilegeCatalog

// The backup preset at database level yields SELECT, SHOW VIEW, LOCK TABLES, EVENT and TRIGGER.
// The `all` flag is not consulted, so the full preset yields an empty set and a caller has to
// check the flag itself.
std::set<std::string> GrantPreset::privilegesFor(PrivilegeLevel level,
                                                 const std::set<std::string>& known) const {
    std::set<std::string> out;
    for (const auto& p : privileges)
        if (PrivilegeCatalog::applies(p, level) && (known.empty() || known.contains(p))) out.insert(p);
    return out;
}

const GrantPreset& GrantPreset::readOnly() {
    static const GrantPreset p{"Read only", "SELECT, SHOW VIEW", {"SELECT", "SHOW VIEW"}, false};
    return p;
}
const GrantPreset& GrantPreset::readWrite() {
    static const GrantPreset p{"Read & write",
                               "Read, plus INSERT, UPDATE, DELETE, EXECUTE, temporary tables, locks",
                               {"SELECT", "SHOW VIEW", "INSERT", "UPDATE", "DELETE", "EXECUTE",
                                "CREATE TEMPORARY TABLES", "LOCK TABLES"},
                               false};
    return p;
}
const GrantPreset& GrantPreset::developer() {
    static const GrantPreset p = [] {
        // Copies the read and write set, which holds the whole data list, so with the structure
        // list added this equals the database-level set.
        std::set<std::string> s = readWrite().privileges;
        s.insert(PrivilegeCatalog::structure().begin(), PrivilegeCatalog::structure().end());
        return GrantPreset{
            "Developer",
            "Read & write, plus create, alter and drop tables, views, routines, events, triggers",
            std::move(s), false};
    }();
    return p;
}
const GrantPreset& GrantPreset::full() {
    // The set is empty on purpose: `all` carries the meaning.
    static const GrantPreset p{"Full access", "ALL PRIVILEGES", {}, true};
    return p;
}
const GrantPreset& GrantPreset::backup() {
    static const GrantPreset p{"Backup operator",
                               "Everything mysqldump / MySQL Shell dumps need",
                               {"SELECT", "SHOW VIEW", "LOCK TABLES", "RELOAD", "PROCESS", "EVENT", "TRIGGER",
                                "REPLICATION CLIENT", "BACKUP_ADMIN"},
                               false};
    return p;
}
const GrantPreset& GrantPreset::monitoring() {
    static const GrantPreset p{"Monitoring",
                               "PROCESS and REPLICATION CLIENT, for dashboards and exporters",
                               {"PROCESS", "REPLICATION CLIENT"},
                               false};
    return p;
}
// Monitoring is absent because both of its privileges are global only and would leave nothing to
// grant on a database.
const std::vector<GrantPreset>& GrantPreset::database() {
    static const std::vector<GrantPreset> v{readOnly(), readWrite(), developer(), full()};
    return v;
}
const std::vector<GrantPreset>& GrantPreset::global() {
    static const std::vector<GrantPreset> v{readOnly(), readWrite(),  developer(),
                                            backup(),   monitoring(), full()};
    return v;
}

}  // namespace quarn
