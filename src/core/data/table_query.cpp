/*
 * Each filter becomes one condition or is skipped, and whereSQL joins those left with AND. The
 * page query and the count both take their WHERE from it, so the total always belongs to the rows
 * being paged.
 */
#include "core/data/table_query.h"

#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "platform/text_cut.h"

namespace quarn {

namespace {

// The value as a LIKE pattern matching it literally, after `prefix`.
std::string likeEscaped(const std::string& value, std::string_view prefix = "") {
    std::string out(prefix);
    for (char c : value) {
        // The backslash is MySQL's default LIKE escape, so it must be escaped as well. With prefix
        // "%", the value 50%_ becomes %50\%\_ before the caller adds its own closing wildcard.
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// Uses the lexer instead of searching the text, so a "#" or "--" inside a string literal is not
// mistaken for a comment. A block comment closes itself and doesn't count.
bool endsInLineComment(const std::string& text) {
    SQLLexer::Scanner scanner(text);
    SQLToken token, last;
    bool any = false;
    while (scanner.next(token)) {
        last = token;
        any = true;
    }
    if (!any || last.kind != SQLToken::Kind::comment) return false;
    return last.text.starts_with("#") || last.text.starts_with("--");
}

std::optional<std::string> condition(const TableQuery::Filter& f) {
    using Op = TableQuery::FilterOp;
    const std::string c = SQL::ident(f.column);
    switch (f.op) {
        case Op::equals:
            return c + " = " + SQL::literal(f.value);
        case Op::notEquals:
            return c + " <> " + SQL::literal(f.value);
        case Op::greater:
            return c + " > " + SQL::literal(f.value);
        case Op::less:
            return c + " < " + SQL::literal(f.value);
        case Op::contains:
            return c + " LIKE " + SQL::literal(likeEscaped(f.value, "%") + "%");
        case Op::startsWith:
            return c + " LIKE " + SQL::literal(likeEscaped(f.value) + "%");
        case Op::isNull:
            return c + " IS NULL";
        case Op::isNotNull:
            return c + " IS NOT NULL";
        case Op::raw:
            // A blank condition would render as "()", which is a syntax error, so the filter is
            // skipped. The parentheses added below keep an OR in the typed text from spilling over
            // into the other filters.
            if (platform::isBlank(f.value)) return std::nullopt;
            // A condition ending in a line comment would swallow the closing parenthesis and the LIMIT.
            return "(" + f.value + (endsInLineComment(f.value) ? "\n)" : ")");
    }
    return std::nullopt;
}

}  // namespace

TableQuery::Filter::Filter(std::string column, FilterOp op, std::string value)
    : id(UUID::random()), column(std::move(column)), op(op), value(std::move(value)) {}

std::string TableQuery::whereSQL() const {
    std::string out;
    for (const auto& f : filters) {
        auto c = condition(f);
        if (!c) continue;
        // Keyed on the output being empty rather than on the first filter, since earlier filters
        // may have been skipped.
        out += out.empty() ? " WHERE " : " AND ";
        out += *c;
    }
    return out;
}

std::string TableQuery::sql() const {
    std::string out = "SELECT * FROM " + SQL::qualified(schema, table) + whereSQL();
    if (orderBy) out += " ORDER BY " + SQL::ident(*orderBy) + (ascending ? " ASC" : " DESC");
    // Pages count from 0: page 2 at 300 rows gives LIMIT 300 OFFSET 600.
    out += " LIMIT " + std::to_string(pageSize) + " OFFSET " + std::to_string(pageSize * page);
    return out;
}

std::string TableQuery::countSQL() const {
    return "SELECT COUNT(*) FROM " + SQL::qualified(schema, table) + whereSQL();
}

}  // namespace quarn
