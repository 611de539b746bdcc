#pragma once
// Views, routines, triggers and events of a schema as the browser and the object editor see them:
// the kind with its display texts, the statements that show and drop an object, starter CREATE
// texts, the object's name read from its DDL, the schema's object list, and the one-line
// statements of the table actions. Statements are returned as text; only the list talks to the
// server. Names always go through SQL::ident / SQL::qualified, values through SQL::literal.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"
#include "core/mysql/mysql_client.h"

namespace quarn {

enum class ObjectKind { view, procedure, function, trigger, event };
QUARN_ENUM_TABLE(ObjectKind, {{ObjectKind::view, "view"},
                              {ObjectKind::procedure, "procedure"},
                              {ObjectKind::function, "function"},
                              {ObjectKind::trigger, "trigger"},
                              {ObjectKind::event, "event"}})

std::string label(ObjectKind kind);
std::string_view plural(ObjectKind kind);
// The name of the symbol image shown for the kind.
std::string_view symbol(ObjectKind kind);
// VIEW, PROCEDURE, …: the raw value upper-cased.
std::string keyword(ObjectKind kind);
// The column of the SHOW CREATE result that holds the CREATE text, counted from 0.
int showCreateColumn(ObjectKind kind);

std::string showCreate(ObjectKind kind, std::string_view schema, std::string_view name);
std::string drop(ObjectKind kind, std::string_view schema, std::string_view name);
// A starter CREATE text for a new object that works on `table`; the schema does not enter it.
std::string templateSQL(ObjectKind kind, std::string_view schema, std::string_view table);

namespace ObjectDDL {
// The one statement to run from an object's DDL text: the only statement, else the first CREATE
// statement, else the text unchanged.
std::string normalize(std::string_view text);
// The object name a DDL text declares, or none.
std::optional<std::string> name(std::string_view text);
}  // namespace ObjectDDL

// One routine, trigger or event of a schema.
struct DBObject {
    ObjectKind kind = ObjectKind::procedure;
    std::string schema;
    std::string name;
    std::string detail;  // "→ int", "BEFORE INSERT on orders", "every 1 day · enabled"

    // kind + ":" + schema + "." + name
    std::string id() const;

    static constexpr std::int64_t listLimit = 50000;
    static std::string routinesSQL(std::string_view schema);
    static std::string triggersSQL(std::string_view schema);
    static std::string eventsSQL(std::string_view schema);

    // The objects with the kinds whose statement was cut at the row limit.
    struct Listing {
        std::vector<DBObject> objects;
        std::set<ObjectKind> truncated;
    };
    // Routines, then triggers, then events, each in the server's order. Throws the session's error.
    static std::vector<DBObject> list(MySQLClient& client, const std::string& schema);
    static Listing read(MySQLClient& client, const std::string& schema);
    // The objects of one schema from the rows of the three statements.
    static std::vector<DBObject> build(const std::string& schema,
                                       const std::vector<QueryResult::Cells>& routines,
                                       const std::vector<QueryResult::Cells>& triggers,
                                       const std::vector<QueryResult::Cells>& events);

    bool operator==(const DBObject&) const = default;
};

// The statements of the table context actions; q is the qualified table, a new name is qualified
// with the same schema.
namespace TableOps {
// The maintenance statements the server knows; nothing else can be asked for.
enum class Maintenance { analyze, check, checksum, optimize, repair };
std::string keyword(Maintenance operation);

std::string truncate(std::string_view schema, std::string_view table);
std::string drop(std::string_view schema, std::string_view table, bool view);
std::string rename(std::string_view schema, std::string_view table, std::string_view to);
std::string duplicateStructure(std::string_view schema, std::string_view table, std::string_view to);
std::string copyData(std::string_view schema, std::string_view table, std::string_view to);
std::string maintenance(Maintenance operation, std::string_view schema, std::string_view table);
std::string showCreate(std::string_view schema, std::string_view table);
}  // namespace TableOps

}  // namespace quarn

template <>
struct std::hash<quarn::DBObject> {
    std::size_t operator()(const quarn::DBObject& o) const noexcept;
};
