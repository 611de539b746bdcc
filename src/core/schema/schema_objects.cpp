/*
 * Builds MySQL statements as text for schema objects and tables, and turns information_schema rows
 * into a list of objects. The raw value of a kind is the root of its label, its SQL keyword and
 * its id. For a listing, three SELECT texts are run one after another and their rows merged; the
 * merge finds columns by position, so each SELECT and the loop that reads it must change together.
 * The text builders and parsers hold no state, and running the statements they return is left to
 * the caller.
 */
#include "core/schema/schema_objects.h"

#include "core/schema/row_cells.h"
#include "core/schema/value_hash.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

namespace quarn {
namespace {

using Rows = std::vector<QueryResult::Cells>;
using schema_rows::cell;
using schema_rows::lowerASCII;
using schema_rows::text;

constexpr auto lines = schema_rows::joinedLines;

}  // namespace

std::string label(ObjectKind kind) { return schema_rows::capitalizedASCII(rawValue(kind)); }

std::string_view plural(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::view:
            return "Views";
        case ObjectKind::procedure:
            return "Procedures";
        case ObjectKind::function:
            return "Functions";
        case ObjectKind::trigger:
            return "Triggers";
        case ObjectKind::event:
            return "Events";
    }
    // Reached only with a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new kind is not handled here.
    return {};
}

std::string_view symbol(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::view:
            return "eye";
        case ObjectKind::procedure:
            return "gearshape.2";
        case ObjectKind::function:
            return "function";
        case ObjectKind::trigger:
            return "bolt";
        case ObjectKind::event:
            return "clock.arrow.circlepath";
    }
    return {};
}

// The result goes straight into the SHOW CREATE and DROP statements, so each raw value has to
// remain a valid SQL object word.
std::string keyword(ObjectKind kind) { return schema_rows::upperASCII(rawValue(kind)); }

// The position differs because the server puts other columns first: a view has only its name
// before the text, routines and triggers have name and sql_mode, and an event also has time_zone.
// SchemaSnapshot::load indexes the result row with this number.
int showCreateColumn(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::view:
            return 1;
        case ObjectKind::event:
            return 3;
        default:
            return 2;
    }
}

std::string showCreate(ObjectKind kind, std::string_view schema, std::string_view name) {
    return "SHOW CREATE " + keyword(kind) + " " + SQL::qualified(schema, name);
}

// IF EXISTS lets the statement succeed when the object is already gone, unlike TableOps::drop,
// which makes the server report an error.
std::string drop(ObjectKind kind, std::string_view schema, std::string_view name) {
    return "DROP " + keyword(kind) + " IF EXISTS " + SQL::qualified(schema, name);
}

// The function template is the one that does not use the table. The others place its quoted name
// in the text, and the procedure and event bodies also assume columns named id and created_at,
// which the user is expected to adapt.
std::string templateSQL(ObjectKind kind, std::string_view, std::string_view table) {
    const std::string t = SQL::ident(table);
    switch (kind) {
        case ObjectKind::view:
            return lines(
                {"CREATE VIEW " + SQL::ident("new_view") + " AS", "SELECT *", "FROM " + t, "WHERE 1 = 1"});
        case ObjectKind::procedure:
            return lines({"CREATE PROCEDURE " + SQL::ident("new_procedure") + "(IN p_id INT)", "BEGIN",
                          "  SELECT * FROM " + t + " WHERE id = p_id;", "END"});
        case ObjectKind::function:
            return lines({"CREATE FUNCTION " + SQL::ident("new_function") + "(x INT)", "RETURNS INT",
                          "DETERMINISTIC", "BEGIN", "  RETURN x * 2;", "END"});
        case ObjectKind::trigger:
            return lines({"CREATE TRIGGER " + SQL::ident("new_trigger"), "BEFORE INSERT ON " + t,
                          "FOR EACH ROW", "BEGIN", "  -- SET NEW.created_at = NOW();", "END"});
        case ObjectKind::event:
            return lines({"CREATE EVENT " + SQL::ident("new_event"), "ON SCHEDULE EVERY 1 DAY",
                          "STARTS CURRENT_TIMESTAMP + INTERVAL 1 HOUR", "DO", "BEGIN",
                          "  DELETE FROM " + t + " WHERE created_at < NOW() - INTERVAL 30 DAY;", "END"});
    }
    return {};
}

namespace ObjectDDL {

// For "DROP VIEW v; CREATE VIEW v AS SELECT 1" there are two statements, so the loop returns the
// second. A lone statement is returned whatever its first keyword is.
std::string normalize(std::string_view text) {
    auto statements = SQL::split(text);
    if (statements.size() == 1) return statements[0].text;
    for (auto& s : statements)
        if (SQL::leadingKeyword(s.text) == "CREATE") return s.text;
    return std::string(text);
}

// Finds the first unquoted object keyword, steps over IF NOT EXISTS, then takes the name after an
// optional schema. In CREATE VIEW IF NOT EXISTS `shop`.`v`, VIEW is token 1, i moves to 2 and then
// to 5, and the dot at 6 selects token 7, giving v.
std::optional<std::string> name(std::string_view text) {
    auto tokens = SQLLexer::tokens(text, false);
    std::size_t i = 0;
    for (; i < tokens.size(); ++i) {
        // Quoted identifiers are passed over, so a definer account written as `event` does not end
        // the search early.
        if (tokens[i].kind != SQLToken::Kind::word) continue;
        std::string word = tokens[i].upper();
        if (word == "VIEW" || word == "PROCEDURE" || word == "FUNCTION" || word == "TRIGGER" ||
            word == "EVENT")
            break;
    }
    if (i == tokens.size()) return std::nullopt;
    ++i;
    // Tokens left from i onward. Checking for at least 3 keeps the jump over IF NOT EXISTS within
    // the end of the list and makes the reads at i + 1 and i + 2 valid.
    auto remaining = [&] { return i < tokens.size() ? tokens.size() - i : 0; };
    if (remaining() >= 3 && tokens[i].upper() == "IF") i += 3;
    // The text stops right after the keyword or after IF NOT EXISTS, so there is no name to read.
    if (i >= tokens.size()) return std::nullopt;
    const SQLToken& at = remaining() >= 3 && tokens[i + 1].text == "." ? tokens[i + 2] : tokens[i];
    return at.identifier();
}

}  // namespace ObjectDDL

// Leaves out detail, so the id survives a changed event status or schedule, whereas equality and
// the hash do take detail into account.
std::string DBObject::id() const { return std::string(rawValue(kind)) + ":" + schema + "." + name; }

std::string DBObject::routinesSQL(std::string_view schema) {
    return "SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER FROM information_schema.ROUTINES WHERE "
           "ROUTINE_SCHEMA = " +
           SQL::literal(schema) + " ORDER BY ROUTINE_NAME";
}
std::string DBObject::triggersSQL(std::string_view schema) {
    return "SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, EVENT_OBJECT_TABLE FROM "
           "information_schema.TRIGGERS "
           "WHERE TRIGGER_SCHEMA = " +
           SQL::literal(schema) + " ORDER BY TRIGGER_NAME";
}
std::string DBObject::eventsSQL(std::string_view schema) {
    return "SELECT EVENT_NAME, STATUS, INTERVAL_VALUE, INTERVAL_FIELD FROM information_schema.EVENTS WHERE "
           "EVENT_SCHEMA = " +
           SQL::literal(schema) + " ORDER BY EVENT_NAME";
}

// Rows whose name is NULL are skipped, so the reserved size is an upper bound. Order within each
// group is that of the input rows; nothing is sorted here.
std::vector<DBObject> DBObject::build(const std::string& schema, const Rows& routines, const Rows& triggers,
                                      const Rows& events) {
    std::vector<DBObject> out;
    out.reserve(routines.size() + triggers.size() + events.size());
    for (auto& row : routines) {
        if (!cell(row, 0)) continue;
        // Column 2 is the function's return type. Any type other than FUNCTION is listed as a
        // procedure, with an empty detail.
        if (schema_rows::is(row, 1, "FUNCTION"))
            out.push_back({ObjectKind::function, schema, *cell(row, 0), "→ " + text(row, 2)});
        else
            out.push_back({ObjectKind::procedure, schema, *cell(row, 0), ""});
    }
    for (auto& row : triggers) {
        if (!cell(row, 0)) continue;
        out.push_back({ObjectKind::trigger, schema, *cell(row, 0),
                       text(row, 1) + " " + text(row, 2) + " on " + text(row, 3)});
    }
    for (auto& row : events) {
        if (!cell(row, 0)) continue;
        // The interval value is NULL for an event that runs a single time, which gives "once". A
        // row with 2, HOUR and DISABLED becomes "every 2 hour · disabled".
        std::string schedule =
            cell(row, 2) ? "every " + *cell(row, 2) + " " + lowerASCII(text(row, 3)) : "once";
        out.push_back(
            {ObjectKind::event, schema, *cell(row, 0), schedule + " · " + lowerASCII(text(row, 1))});
    }
    return out;
}

DBObject::Listing DBObject::read(MySQLClient& client, const std::string& schema) {
    QueryResult routines = client.query(routinesSQL(schema), listLimit);
    QueryResult triggers = client.query(triggersSQL(schema), listLimit);
    QueryResult events = client.query(eventsSQL(schema), listLimit);
    Listing out;
    out.objects = build(schema, routines.rows, triggers.rows, events.rows);
    // One statement reads both routine kinds in name order, so a cut may have lost either of them
    // and both are marked.
    if (routines.truncated) out.truncated.insert({ObjectKind::procedure, ObjectKind::function});
    if (triggers.truncated) out.truncated.insert(ObjectKind::trigger);
    if (events.truncated) out.truncated.insert(ObjectKind::event);
    return out;
}

// Drops the truncation marks; a caller that must know whether the list is complete needs read()
// instead.
std::vector<DBObject> DBObject::list(MySQLClient& client, const std::string& schema) {
    return read(client, schema).objects;
}

namespace TableOps {

std::string keyword(Maintenance operation) {
    switch (operation) {
        case Maintenance::analyze:
            return "ANALYZE";
        case Maintenance::check:
            return "CHECK";
        case Maintenance::checksum:
            return "CHECKSUM";
        case Maintenance::optimize:
            return "OPTIMIZE";
        case Maintenance::repair:
            return "REPAIR";
    }
    return {};
}

std::string truncate(std::string_view schema, std::string_view table) {
    return "TRUNCATE TABLE " + SQL::qualified(schema, table);
}
std::string drop(std::string_view schema, std::string_view table, bool view) {
    return (view ? "DROP VIEW " : "DROP TABLE ") + SQL::qualified(schema, table);
}
std::string rename(std::string_view schema, std::string_view table, std::string_view to) {
    return "RENAME TABLE " + SQL::qualified(schema, table) + " TO " + SQL::qualified(schema, to);
}
// LIKE copies column definitions and indexes but no rows; copyData fills the new table and so has
// to run after this.
std::string duplicateStructure(std::string_view schema, std::string_view table, std::string_view to) {
    return "CREATE TABLE " + SQL::qualified(schema, to) + " LIKE " + SQL::qualified(schema, table);
}
// SELECT * without a column list pairs columns by position, so both tables need the same columns
// in the same order, as duplicateStructure produces.
std::string copyData(std::string_view schema, std::string_view table, std::string_view to) {
    return "INSERT INTO " + SQL::qualified(schema, to) + " SELECT * FROM " + SQL::qualified(schema, table);
}
std::string maintenance(Maintenance operation, std::string_view schema, std::string_view table) {
    return keyword(operation) + " TABLE " + SQL::qualified(schema, table);
}
std::string showCreate(std::string_view schema, std::string_view table) {
    return "SHOW CREATE TABLE " + SQL::qualified(schema, table);
}

}  // namespace TableOps

}  // namespace quarn

// Mixes in the same four fields that the defaulted equality compares, so equal objects get equal
// hashes. A field that equality ignores must not be added here.
std::size_t std::hash<quarn::DBObject>::operator()(const quarn::DBObject& o) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, static_cast<int>(o.kind));
    add(seed, o.schema);
    add(seed, o.name);
    add(seed, o.detail);
    return seed;
}
