#include "core/schema/schema_snapshot.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/schema/design_loader.h"
#include "core/schema/row_cells.h"
#include "core/schema/schema_catalog.h"
#include "core/schema/schema_objects.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "platform/unicode_text.h"

namespace quarn {
namespace {

using schema_rows::cell;
using schema_rows::text;

// The clause as the server writes it: account and host each back-quoted, single-quoted or bare.
const platform::Regex* definerPattern() {
    static const std::optional<platform::Regex> pattern =
        platform::Regex::compile("DEFINER\\s*=\\s*(`[^`]*`|'[^']*'|\\S+)@(`[^`]*`|'[^']*'|\\S+)\\s*");
    return pattern ? &*pattern : nullptr;
}

// Account names and host names are short: a clause never runs this far.
constexpr std::size_t definerWindow = 4096;

// The byte length of a definer clause that starts the text, or none.
std::optional<std::size_t> definerAt(std::string_view text) {
    const platform::Regex* pattern = definerPattern();
    if (!pattern) return std::nullopt;
    std::size_t n = std::min(text.size(), definerWindow);
    while (n < text.size() && !SQLLexer::isCharacterBoundary(text, n)) --n;
    auto m = pattern->matchAtStart(text.substr(0, n));
    if (!m || m->groups.empty() || !m->groups[0]) return std::nullopt;
    return m->groups[0]->size();
}

std::string quotedSchema(std::string_view schema) { return SQL::ident(schema); }

// Whether `before`, written right against `name` (which starts `rest`), would read as another
// token: a longer word, a number with an exponent.
bool wouldJoin(const SQLToken& before, const SQLToken& name, std::string_view rest) {
    if (before.kind == SQLToken::Kind::whitespace) return false;
    // The token before, read again with what now follows it (and one character more, for readings
    // that look past it).
    std::size_t look = std::min(rest.size(), name.text.size() + 1);
    while (look < rest.size() && !SQLLexer::isCharacterBoundary(rest, look)) ++look;
    std::string joined = std::string(before.text) + std::string(rest.substr(0, look));
    SQLToken first;
    SQLLexer::Scanner again(joined);
    return !again.next(first) || first.kind != before.kind || first.text != before.text;
}

// The privileges the information schema shows for `account` (user@host, as CURRENT_USER() gives it).
SchemaSnapshot::Privileges privilegesOf(MySQLClient& client, const std::string& account) {
    SchemaSnapshot::Privileges out;
    auto at = account.rfind('@');
    if (at == std::string::npos) return out;
    const std::string grantee =
        SQL::literal("'" + account.substr(0, at) + "'@'" + account.substr(at + 1) + "'");
    for (auto& row :
         client
             .query(
                 "SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = " + grantee,
                 SchemaSnapshot::rowLimit)
             .rows)
        if (cell(row, 0)) out.global.insert(*cell(row, 0));
    for (auto& row :
         client
             .query("SELECT TABLE_SCHEMA, PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES "
                    "WHERE GRANTEE = " +
                        grantee,
                    SchemaSnapshot::rowLimit)
             .rows)
        if (cell(row, 0) && cell(row, 1)) out.schemaLevel.emplace_back(*cell(row, 0), *cell(row, 1));
    return out;
}

}  // namespace

std::string SchemaSnapshot::removingQualifier(std::string_view textIn, std::string_view schema,
                                              bool ignoreCase) {
    const std::string qualifier = quotedSchema(schema);
    if (!ignoreCase && textIn.find(qualifier) == std::string_view::npos) return std::string(textIn);
    auto tokens = SQLLexer::tokens(textIn, true);
    std::string out;
    out.reserve(textIn.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const SQLToken& t = tokens[i];
        const SQLToken& dot = tokens[i + 1];
        if (t.kind != SQLToken::Kind::quotedIdent || dot.text != "." ||
            dot.offset != t.offset + t.text.size() ||
            !(ignoreCase ? platform::equalsIgnoringCase(t.text, qualifier) : t.text == qualifier))
            continue;
        const SQLToken* before = i > 0 ? &tokens[i - 1] : nullptr;
        const SQLToken* name = i + 2 < tokens.size() ? &tokens[i + 2] : nullptr;
        // `@` and a quoted name are one user variable to the server; after a dot the name is a
        // table (crm.shop.id), not this schema.
        if (before && (before->text == "@" || before->text == ".") &&
            before->offset + before->text.size() == t.offset)
            continue;
        // Only a name reads the same without the dot before it (`shop`.2e1 is a name, 2e1 a number).
        if (!name || name->offset != dot.offset + 1 ||
            (name->kind != SQLToken::Kind::quotedIdent && name->kind != SQLToken::Kind::word))
            continue;
        out.append(textIn.substr(copied, t.offset - copied));
        copied = dot.offset + 1;
        if (before && before->offset + before->text.size() == t.offset &&
            wouldJoin(*before, *name, textIn.substr(copied)))
            out += ' ';
        // The name it qualified is a name, even when it is spelled like the schema (shop.shop.id).
        i += 2;
    }
    out.append(textIn.substr(copied));
    return out;
}

std::string SchemaSnapshot::removingDefiners(std::string_view textIn) {
    if (textIn.find("DEFINER") == std::string_view::npos) return std::string(textIn);
    std::string out;
    out.reserve(textIn.size());
    std::size_t copied = 0;
    SQLLexer::Scanner scanner(textIn);
    SQLToken t;
    while (scanner.next(t)) {
        if (t.kind != SQLToken::Kind::word || t.text != "DEFINER" || t.offset < copied) continue;
        auto length = definerAt(textIn.substr(t.offset));
        if (!length) continue;
        // The clause ends where a token of the text ends, or it is not one (`a=`b`@`c` …).
        SQLLexer::Scanner probe = scanner;
        SQLToken after;
        bool boundary = t.offset + *length == textIn.size();
        while (!boundary && probe.next(after) && after.offset <= t.offset + *length)
            boundary = after.offset == t.offset + *length;
        if (!boundary) continue;
        out.append(textIn.substr(copied, t.offset - copied));
        copied = t.offset + *length;
        // Two tokens the clause kept apart stay apart ('a'DEFINER=…'b' must not become one string).
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        if (!out.empty() && !blank(out.back()) && copied < textIn.size() && !blank(textIn[copied]))
            out += ' ';
        // Go on with the token that follows the clause.
        scanner.seek(copied, t.location + SQLLexer::utf16Length(textIn.substr(t.offset, *length)));
    }
    out.append(textIn.substr(copied));
    return out;
}

bool SchemaSnapshot::matchesGrant(std::string_view pattern, std::string_view name, bool ignoreCase) {
    return SQL::likeMatches(pattern, name, ignoreCase);
}

std::set<std::string> SchemaSnapshot::unlistedKinds(const Privileges& privileges, std::string_view schema,
                                                    bool ignoreCase) {
    // What shows each kind in the information schema; global SELECT also reads the routine table.
    struct Rule {
        std::vector<const char*> kinds;
        std::vector<const char*> schemaLevel, globalOnly;
    };
    const Rule rules[] = {
        {{"procedure", "function"},
         {"EXECUTE", "ALTER ROUTINE", "CREATE ROUTINE"},
         {"SELECT", "SHOW_ROUTINE"}},
        {{"trigger"}, {"TRIGGER"}, {}},
        {{"event"}, {"EVENT"}, {}},
    };
    std::map<std::string, std::set<std::string>> matching;  // grant pattern → its privileges
    for (auto& [pattern, privilege] : privileges.schemaLevel)
        if (matchesGrant(pattern, schema, ignoreCase)) matching[pattern].insert(privilege);
    std::set<std::string> out;
    for (auto& rule : rules) {
        auto holds = [](const std::set<std::string>& held, const std::vector<const char*>& any) {
            return std::any_of(any.begin(), any.end(), [&](const char* p) { return held.count(p) > 0; });
        };
        bool listed = holds(privileges.global, rule.schemaLevel) || holds(privileges.global, rule.globalOnly);
        if (!listed && !matching.empty())
            listed = std::all_of(matching.begin(), matching.end(),
                                 [&](auto& grant) { return holds(grant.second, rule.schemaLevel); });
        if (!listed)
            for (const char* k : rule.kinds) out.insert(k);
    }
    // Any privilege on the whole server or schema lists all of its tables and views; grants on
    // single tables list only those tables.
    const bool wide = std::any_of(privileges.global.begin(), privileges.global.end(),
                                  [](const std::string& p) { return p != "USAGE"; });
    if (!wide && matching.empty()) out.insert({"table", "view"});
    return out;
}

std::string SchemaSnapshot::viewsSQL(const std::string& schema, TableDesign::Server server) {
    return std::string("SELECT TABLE_NAME, VIEW_DEFINITION, CHECK_OPTION, SECURITY_TYPE") +
           (server == TableDesign::Server::mariadb ? ", ALGORITHM" : "") +
           " FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " + SQL::literal(schema);
}

std::string SchemaSnapshot::triggerOrderSQL(const std::string& schema) {
    return "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER FROM "
           "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
           SQL::literal(schema);
}

SchemaSnapshot SchemaSnapshot::load(MySQLClient& client, const std::string& schema) {
    SchemaSnapshot s;
    s.schema = schema;
    const auto server = DesignLoader::serverOf(client.serverVersion());

    QueryResult names = client.query("SELECT @@lower_case_table_names, CURRENT_USER()", 1);
    s.caseInsensitiveNames = !names.rows.empty() && text(names.rows[0], 0, "0") != "0";
    const std::string account = names.rows.empty() ? std::string() : text(names.rows[0], 1);
    s.unlisted = unlistedKinds(privilegesOf(client, account), schema, s.caseInsensitiveNames);

    bool tablesCut = false;
    s.tables = TableDesign::loadAll(client, schema, &tablesCut);
    if (tablesCut) s.incomplete.insert("table");

    QueryResult views = client.query(viewsSQL(schema, server), rowLimit);
    if (views.truncated) s.incomplete.insert("view");
    for (auto& row : views.rows) {
        if (!cell(row, 0)) continue;
        const std::string& name = *cell(row, 0);
        // A view always has a body: an empty one is a view this account may not read.
        if (text(row, 1).empty()) {
            s.views.erase(name);
            s.unreadable.insert("view:" + name);
            continue;
        }
        s.unreadable.erase("view:" + name);
        s.views.insert_or_assign(name, removingQualifier(text(row, 1), schema, s.caseInsensitiveNames));
        s.viewOptions.insert_or_assign(name, ViewOptions{text(row, 4), text(row, 3), text(row, 2)});
    }

    DBObject::Listing listing = DBObject::read(client, schema);
    for (ObjectKind k : listing.truncated) s.incomplete.insert(std::string(rawValue(k)));

    bool anyTrigger = false;
    for (auto& o : listing.objects) anyTrigger = anyTrigger || o.kind == ObjectKind::trigger;
    if (anyTrigger) {
        QueryResult order = client.query(triggerOrderSQL(schema), rowLimit);
        for (auto& row : order.rows) {
            if (!cell(row, 0)) continue;
            s.triggers.insert_or_assign(*cell(row, 0),
                                        TriggerOrder{text(row, 1), text(row, 2), text(row, 3),
                                                     SchemaCatalog::parseInt64(cell(row, 4)).value_or(0)});
        }
    }

    for (auto& o : listing.objects) {
        const std::string key = std::string(rawValue(o.kind)) + ":" + o.name;
        QueryResult shown = client.query(showCreate(o.kind, schema, o.name), rowLimit);
        const std::optional<std::string>* createText =
            shown.rows.empty()
                ? nullptr
                : &cell(shown.rows.front(), static_cast<std::size_t>(showCreateColumn(o.kind)));
        if (!createText || !*createText) {
            s.unreadable.insert(key);
            continue;
        }
        s.routines.insert_or_assign(
            key, removingQualifier(removingDefiners(**createText), schema, s.caseInsensitiveNames));
    }
    return s;
}

}  // namespace quarn
