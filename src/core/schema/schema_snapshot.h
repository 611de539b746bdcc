#pragma once
// Everything of one schema that schema comparison looks at, read in one call over the caller's
// session: the designs of its base tables, its view bodies with their options, and the CREATE
// texts of its procedures, functions, triggers and events, freed of the schema's own qualifier and
// of DEFINER clauses so that two servers' texts compare. What the server listed but would not show
// is kept apart as unreadable, a kind whose read was cut at a row limit as incomplete, and a kind
// the account's privileges may hide as unlisted: the comparison never drops what it could not see.
// A plain value; load() touches no shared state.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mysql/mysql_client.h"
#include "core/schema/table_design.h"

namespace quarn {

struct SchemaSnapshot {
    // A view's options as the server reports them (ALGORITHM, SQL SECURITY, CHECK OPTION); an empty
    // text is not known and is neither compared nor written.
    struct ViewOptions {
        std::string algorithm;    // UNDEFINED, MERGE, TEMPTABLE
        std::string security;     // DEFINER, INVOKER
        std::string checkOption;  // NONE, CASCADED, LOCAL
        bool operator==(const ViewOptions&) const = default;
    };
    // Where a trigger fires and its place among the triggers of the same table, timing and event.
    struct TriggerOrder {
        std::string table;
        std::string timing;  // BEFORE, AFTER
        std::string event;   // INSERT, UPDATE, DELETE
        std::int64_t actionOrder = 0;
        bool operator==(const TriggerOrder&) const = default;
    };

    std::string schema;                         // as the caller passed it
    std::map<std::string, TableDesign> tables;  // base tables by name
    std::map<std::string, std::string> views;   // view name → body without the own qualifier
    std::map<std::string, std::string>
        routines;  // "procedure:", "function:", "trigger:", "event:" + name → CREATE text

    std::map<std::string, ViewOptions> viewOptions;  // by view name; a missing entry is not known
    std::map<std::string, TriggerOrder> triggers;    // by trigger name
    // "view:…" or routine keys the server listed but gave no text for (no privilege, no row).
    std::set<std::string> unreadable;
    // Kind words ("table", "view", "procedure", …) whose read was cut at a row limit.
    std::set<std::string> incomplete;
    // The server compares table names ignoring letter case (lower_case_table_names ≠ 0).
    bool caseInsensitiveNames = false;
    // Kind words ("procedure", "function", "trigger", "event") whose objects the account may not
    // all see: the information schema leaves out what its privileges do not cover.
    std::set<std::string> unlisted;

    // The account's own privileges as the information schema shows them (roles' are not shown).
    struct Privileges {
        std::set<std::string> global;                                  // PRIVILEGE_TYPE
        std::vector<std::pair<std::string, std::string>> schemaLevel;  // database pattern, PRIVILEGE_TYPE
    };

    static constexpr std::int64_t rowLimit = 50000;

    // Throws the session's error; no partial snapshot.
    static SchemaSnapshot load(MySQLClient& client, const std::string& schema);

    // The views statement; MariaDB reports ALGORITHM there too.
    static std::string viewsSQL(const std::string& schema, TableDesign::Server server);
    static std::string triggerOrderSQL(const std::string& schema);

    // The kinds of `schema` the privileges may hide objects of. A kind counts as listed only where
    // the privilege that shows it is global, or held by every database grant matching the schema
    // (the server uses one of them, which one is not shown).
    static std::set<std::string> unlistedKinds(const Privileges& privileges, std::string_view schema,
                                               bool ignoreCase);
    // Whether a database name matches a grant's pattern ("%", "_", "\" escaping the next unit).
    static bool matchesGrant(std::string_view pattern, std::string_view name, bool ignoreCase);

    // The text without the back-quoted own schema and its dot wherever they qualify a name in the
    // code; strings and comments stay as written. A server that ignores name case writes the
    // schema as it stores it, so `ignoreCase` matches the qualifier in any letter case.
    static std::string removingQualifier(std::string_view text, std::string_view schema,
                                         bool ignoreCase = false);
    // The text without its DEFINER = account@host clauses and the white space after them; strings
    // and comments stay as written.
    static std::string removingDefiners(std::string_view text);
};

}  // namespace quarn
