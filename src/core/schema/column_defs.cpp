/*
 * Renders column, index, foreign key and database definitions as MySQL or MariaDB clause text, and
 * hashes the definitions. Each definition() appends its parts left to right: names go through
 * SQL::ident, charset and collation names through SchemaSQL::word, and free SQL through
 * SchemaSQL::fragment. That last function tokenizes the text, rewrites its strings for the
 * session's reading of backslashes, tokenizes the result again and falls back to a string literal
 * if either check fails. Nothing here keeps state beyond constant lists, so calls may come in any
 * order. The hashes at the end cover the same fields as the defaulted equality of their structs.
 */
#include "core/schema/column_defs.h"

#include <array>
#include <initializer_list>

#include "core/schema/row_cells.h"
#include "core/schema/value_hash.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace quarn {
namespace {

// Joins quoted names with ", " in their given order. An empty list gives an empty string, so the
// caller's parentheses would then stand empty.
std::string identList(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += SQL::ident(names[i]);
    }
    return out;
}

}  // namespace

// ---- SQL fragments ---------------------------------------------------------------------------------

std::string SchemaSQL::word(std::string_view name) {
    // The test is on ASCII bytes alone, so a space, a hyphen or any byte of a non-ASCII character
    // sends the whole name to quoting. For example utf8mb4_bin passes as written, while "utf8 mb4"
    // comes back as one quoted identifier.
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return SQL::ident(name);
    }
    return std::string(name);
}

namespace {

// Whether the text reads as one fragment under this reading: the sentinel after a line feed is read
// as its own symbol only when every quote and comment of the fragment is closed.
bool isOneFragment(std::string_view sql, SQLLexer::Reading reading) {
    // The sentinel semicolon sits at offset sql.size() + 1, right after the line feed: for "int"
    // that is offset 4. An unclosed quote such as 'abc swallows it, so the count stays at 0 and
    // the text is refused.
    std::string probe(sql);
    probe += "\n;";
    int depth = 0;
    std::size_t sentinels = 0;
    SQLLexer::Scanner scanner(probe, reading);
    SQLToken t;
    while (scanner.next(t)) {
        if (t.kind == SQLToken::Kind::comment) return false;
        if (t.kind != SQLToken::Kind::symbol) continue;
        // Depth may never drop below zero, even if the total balances later: "int) (" would close
        // a parenthesis that belongs to the surrounding statement. A comma counts only at depth 0,
        // so decimal(10,2) passes while "int, ADD x int" is refused as a second clause.
        if (t.text == "(")
            ++depth;
        else if (t.text == ")" && --depth < 0)
            return false;
        else if (t.text == "," && depth == 0)
            return false;
        else if (t.text == ";") {
            // A semicolon anywhere but at the sentinel's offset came from the text itself and
            // would end the statement early.
            if (t.offset != sql.size() + 1) return false;
            ++sentinels;
        }
    }
    return depth == 0 && sentinels == 1;
}

// Whole under each reading of quotes and brackets, with backslash escapes, without, or both.
bool isOneFragmentUnder(std::string_view sql, std::initializer_list<bool> backslashEscapes) {
    // The two bits give four combinations per escape setting: neither, ANSI quotes, brackets,
    // both. One failing reading is enough to refuse, since a quote that is closed under one
    // reading can be open under another.
    for (bool escapes : backslashEscapes)
        for (int bits = 0; bits < 4; ++bits) {
            SQLLexer::Reading reading;
            reading.backslashEscapes = escapes;
            reading.ansiQuotes = bits & 1;
            reading.bracketQuotes = bits & 2;
            if (!isOneFragment(sql, reading)) return false;
        }
    return true;
}

// The fragment with each single-quoted string that holds a backslash (the server writes quotes in
// strings as \') written for `mode`.
std::string rewrittenStrings(std::string_view sql, SQL::LiteralMode mode) {
    // Works by copying: `copied` marks the end of the input already written out, and a string is
    // replaced only after the text before it has been appended. In enum('it\'s') the string token
    // starts at offset 5 and is 7 bytes long, so enum( is copied, the new literal follows, and
    // copying resumes at offset 12.
    std::string out;
    std::size_t copied = 0;
    SQLLexer::Scanner scanner(sql);
    SQLToken t;
    while (scanner.next(t)) {
        // Strings without a backslash read alike with and without escapes and stay untouched. One
        // with a backslash may not: without escapes, 'it\'s' ends right after the backslash and
        // leaves s' behind as an open quote.
        if (t.kind != SQLToken::Kind::string || !t.text.starts_with('\'') ||
            t.text.find('\\') == std::string_view::npos)
            continue;
        auto value = SchemaSQL::unquoted(t.text);
        // Skipping without moving `copied` keeps the token, which is then copied unchanged with
        // the text that follows.
        if (!value) continue;
        out.append(sql.substr(copied, t.offset - copied));
        out += SQL::literal(*value, mode);
        copied = t.offset + t.text.size();
    }
    // Appends the tail after the last rewritten string, or the whole input when nothing was
    // rewritten.
    out.append(sql.substr(copied));
    return out;
}

char escaped(char e) {
    switch (e) {
        case '0':
            return '\0';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'b':
            return '\b';
        case 'Z':
            return '\x1A';
        default:
            return e;
    }
}

}  // namespace

// Walks the body byte by byte and succeeds only if the closing quote is the last byte. 'it''s' and
// 'it\'s' both give it's, while 'a' 'b' gives none because its first string closes before the end.
std::optional<std::string> SchemaSQL::unquoted(std::string_view s) {
    if (s.size() < 2 || s.front() != '\'') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            if (i + 1 != s.size()) return std::nullopt;  // the literal ends early
            return out;
        }
        // The escaped character is consumed here together with its backslash, so an escaped quote
        // never reaches the closing test above. In 'abc\' the last quote is used up this way, the
        // loop runs out and the result is none.
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            if (e == '%' || e == '_') out += '\\';  // the server keeps these two escapes as written
            out += escaped(e);
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

// Two gates with a rewrite between them. The first judges the input only with backslash escapes,
// the form it is expected in; the second judges the text that will really be sent, because
// rewriting changes its quotes.
std::string SchemaSQL::fragment(std::string_view sql, std::optional<SQL::LiteralMode> mode) {
    // Read as the server writes it, then with its strings written for the session: alike under both
    // readings where their values allow, and judged again under every reading that session may apply.
    if (!isOneFragmentUnder(sql, {true})) return SQL::literal(sql);
    const auto target = mode.value_or(SQL::LiteralMode::backslashEscapes);
    std::string out = rewrittenStrings(sql, target);
    // A session without escapes needs the four quote and bracket readings. The default and the
    // escaped form must hold under all eight, with and without escapes.
    bool whole = target == SQL::LiteralMode::noBackslashEscapes ? isOneFragmentUnder(out, {false})
                                                                : isOneFragmentUnder(out, {true, false});
    // The fallback quotes `sql` and not `out`, so strings already rewritten for the session are
    // not quoted a second time.
    return whole ? out : SQL::literal(sql);
}

// Hex is chosen by content, not by column type: the bytes FF 00 are not valid UTF-8 and become
// X'FF00'. A NUL inside otherwise valid text forces hex only for an explicit noBackslashEscapes;
// with no mode given the comparison is false and the text goes to SQL::literal.
std::string SchemaSQL::value(std::string_view text, std::optional<SQL::LiteralMode> mode) {
    bool nul = text.find('\0') != std::string_view::npos;
    if (!platform::isValidUTF8(text) || (nul && mode == SQL::LiteralMode::noBackslashEscapes)) {
        static const char digits[] = "0123456789ABCDEF";
        std::string out = "X'";
        for (unsigned char b : text) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out + "'";
    }
    return mode ? SQL::literal(text, *mode) : SQL::literal(text);
}

// Matching ignores ASCII case but the text is returned in its own case, so "cascade" stays lower
// case. The comparison is exact otherwise: a doubled space in "SET  NULL" makes it a string
// literal. Empty input gives an empty result.
std::string SchemaSQL::action(std::string_view action) {
    static const std::array<std::string_view, 5> known{"RESTRICT", "CASCADE", "SET NULL", "NO ACTION",
                                                       "SET DEFAULT"};
    if (action.empty()) return {};
    std::string upper = schema_rows::upperASCII(action);
    for (auto k : known)
        if (upper == k) return std::string(action);
    return SQL::literal(action);
}

// ---- Columns ---------------------------------------------------------------------------------------

std::string ColumnDef::wrapDefaultExpression(const std::string& expression) {
    // The trimmed, upper-cased copy serves the test only; the expression is returned with its own
    // case and blanks. Matching by prefix lets a precision through, so now(3) stays as it is while
    // uuid() becomes (uuid()), the parenthesised form MySQL requires for general expression
    // defaults.
    std::string tested = schema_rows::upperASCII(schema_rows::trimBlanks(expression));
    for (std::string_view head : {"CURRENT_TIMESTAMP", "NOW(", "LOCALTIMESTAMP", "CURRENT_DATE"})
        if (tested.starts_with(head)) return expression;
    if (expression.starts_with("(")) return expression;
    return "(" + expression + ")";
}

namespace {
// A system-versioned table's row start or end column, whose generation MariaDB names "ROW START".
bool isRowPeriodEnd(std::string_view generated) {
    // The match ignores case but nothing else: extra blanks make the text an ordinary generation
    // expression, which definition() then puts in parentheses.
    std::string upper = schema_rows::upperASCII(generated);
    return upper == "ROW START" || upper == "ROW END";
}
}  // namespace

// Clause order is fixed: type, collation, then either the generation or the nullability, default,
// ON UPDATE and AUTO_INCREMENT, and last the comment and attributes. A NOT NULL auto-increment
// column of type int unsigned gives its quoted name followed by int unsigned NOT NULL
// AUTO_INCREMENT.
std::string ColumnDef::definition(std::optional<SQL::LiteralMode> mode) const {
    std::string out = SQL::ident(name) + " " + SchemaSQL::fragment(type, mode);
    if (!collation.empty()) out += " COLLATE " + SchemaSQL::word(collation);
    // A non-empty `generated` decides the whole branch: defaultValue, onUpdate and autoIncrement
    // are then left out, even if set, because a generated column cannot carry them.
    if (!generated.empty()) {
        // ROW START and ROW END are keywords and must stand without parentheses or STORED/VIRTUAL.
        // Any other expression is judged before its parentheses are added, so "a) , (b" fails on
        // its own first parenthesis and cannot close the outer pair.
        if (isRowPeriodEnd(generated))
            out += " GENERATED ALWAYS AS " + schema_rows::upperASCII(generated);
        else
            out += " GENERATED ALWAYS AS (" + SchemaSQL::fragment(generated, mode) + ") " +
                   (stored ? "STORED" : "VIRTUAL");
        if (!nullable) out += " NOT NULL";
    } else {
        // NULL is spelled out for nullable columns because, under some server settings, a
        // TIMESTAMP column without it becomes NOT NULL.
        out += nullable ? " NULL" : " NOT NULL";
        switch (defaultValue.kind) {
            case DefaultValue::Kind::value:
                out += " DEFAULT " + SchemaSQL::value(defaultValue.text, mode);
                break;
            case DefaultValue::Kind::expression:
                // Wrapping comes before judging so that the check sees the final text. "1) , (2"
                // becomes "(1) , (2)", whose comma stands at depth 0, and so ends up as a string
                // literal.
                out += " DEFAULT " + SchemaSQL::fragment(wrapDefaultExpression(defaultValue.text), mode);
                break;
            case DefaultValue::Kind::none:
            // No default and a NULL default are written alike. DEFAULT NULL is left out for NOT
            // NULL and auto-increment columns, where the server would reject it.
            case DefaultValue::Kind::null:
                if (nullable && !autoIncrement) out += " DEFAULT NULL";
                break;
        }
        if (!onUpdate.empty()) out += " ON UPDATE " + SchemaSQL::fragment(onUpdate, mode);
        if (autoIncrement) out += " AUTO_INCREMENT";
    }
    if (!comment.empty()) out += " COMMENT " + (mode ? SQL::literal(comment, *mode) : SQL::literal(comment));
    if (!attributes.empty()) out += " " + SchemaSQL::fragment(attributes, mode);
    return out;
}

const std::vector<std::string>& ColumnDef::commonTypes() {
    // A list of choices, not a limit: definition() does not consult it and accepts any type text
    // that passes SchemaSQL::fragment.
    static const std::vector<std::string> types{
        "int",         "bigint",        "int unsigned",  "bigint unsigned",
        "tinyint(1)",  "smallint",      "decimal(10,2)", "double",
        "float",       "varchar(255)",  "varchar(64)",   "char(36)",
        "text",        "mediumtext",    "longtext",      "json",
        "blob",        "longblob",      "date",          "datetime",
        "datetime(3)", "timestamp",     "time",          "year",
        "binary(16)",  "enum('a','b')", "boolean"};
    return types;
}

// ---- Indexes ---------------------------------------------------------------------------------------

std::string IndexDef::rawValue(Kind kind) {
    // These strings are also what kindFromRaw() compares against, so changing one changes which
    // stored or passed text is recognised.
    switch (kind) {
        case Kind::primary:
            return "PRIMARY";
        case Kind::unique:
            return "UNIQUE";
        case Kind::index:
            return "INDEX";
        case Kind::fulltext:
            return "FULLTEXT";
        case Kind::spatial:
            return "SPATIAL";
    }
    return "INDEX";
}

std::optional<IndexDef::Kind> IndexDef::kindFromRaw(std::string_view rawValue) {
    // Reverses rawValue() by trying each listed kind, so a new kind must be added to allKinds()
    // too or its text will not be found. The comparison is case-sensitive: "unique" gives none.
    for (Kind k : allKinds())
        if (IndexDef::rawValue(k) == rawValue) return k;
    return std::nullopt;
}

const std::vector<IndexDef::Kind>& IndexDef::allKinds() {
    static const std::vector<Kind> kinds{Kind::primary, Kind::unique, Kind::index, Kind::fulltext,
                                         Kind::spatial};
    return kinds;
}

bool IndexDef::sameKeyParts(const IndexDef& other) const {
    // Equal column vectors guarantee equal length, so one index serves both sides. Going through
    // part() makes a missing entry equal to an explicit default one, which the defaulted == on
    // `parts` would treat as different.
    if (columns != other.columns) return false;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (part(i) != other.part(i)) return false;
    return true;
}

std::string IndexDef::columnList() const {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += SQL::ident(columns[i]);
        Part p = part(i);
        // The prefix length must come before DESC in MySQL's grammar: a part of length 10 in
        // descending order renders as the quoted name followed by (10) DESC. Ascending order is
        // left unwritten, being the default.
        if (p.length) {
            out += '(';
            out += std::to_string(*p.length);
            out += ')';
        }
        if (p.descending) out += " DESC";
    }
    return out;
}

// The kind picks the opening keywords up to the parenthesis, and the shared tail adds the columns
// and options. Only the primary key ignores `name`, as MySQL always calls that index PRIMARY.
std::string IndexDef::definition(std::optional<SQL::LiteralMode> mode) const {
    std::string head;
    switch (kind) {
        case Kind::primary:
            head = "PRIMARY KEY (";
            break;
        case Kind::unique:
            head = "UNIQUE KEY " + SQL::ident(name) + " (";
            break;
        case Kind::index:
            head = "KEY " + SQL::ident(name) + " (";
            break;
        case Kind::fulltext:
            head = "FULLTEXT KEY " + SQL::ident(name) + " (";
            break;
        case Kind::spatial:
            head = "SPATIAL KEY " + SQL::ident(name) + " (";
            break;
    }
    std::string out = head + columnList() + ")";
    if (!options.empty()) out += " " + SchemaSQL::fragment(options, mode);
    return out;
}

// ---- Foreign keys ----------------------------------------------------------------------------------

std::string ForeignKeyDef::definition() const {
    // The two column lists pair up by position, so reordering one without the other changes the
    // constraint. No literal mode is needed for the names, and the actions go through
    // SchemaSQL::action.
    return "CONSTRAINT " + SQL::ident(name) + " FOREIGN KEY (" + identList(columns) + ") REFERENCES " +
           SQL::qualified(refSchema, refTable) + " (" + identList(refColumns) + ") ON DELETE " +
           SchemaSQL::action(onDelete) + " ON UPDATE " + SchemaSQL::action(onUpdate);
}

// `id` and `originalName` are left out, so a loaded key can match a newly built one. Actions
// compare exactly: "cascade" and "CASCADE" count as different, as do RESTRICT and NO ACTION.
bool ForeignKeyDef::sameShape(const ForeignKeyDef& other) const {
    if (name != other.name || columns != other.columns || refColumns != other.refColumns) return false;
    if (onDelete != other.onDelete || onUpdate != other.onUpdate) return false;
    if (platform::lowercased(refTable) != platform::lowercased(other.refTable)) return false;
    // An empty schema matches any other, which makes the relation non-transitive: empty matches
    // both a and b, though a does not match b. It therefore cannot serve as an equality for
    // grouping or hashing.
    if (refSchema.empty() || other.refSchema.empty()) return true;
    return platform::lowercased(refSchema) == platform::lowercased(other.refSchema);
}

const std::vector<std::string>& ForeignKeyDef::actions() {
    static const std::vector<std::string> list{"RESTRICT", "CASCADE", "SET NULL", "NO ACTION"};
    return list;
}

// ---- Databases -------------------------------------------------------------------------------------

namespace DatabaseDDL {
namespace {
// Shared tail of CREATE and ALTER DATABASE. Without a collation the clause is omitted and the
// server picks the default one of the character set.
std::string withCharset(std::string head, const std::string& charset, const std::string& collation) {
    head += " CHARACTER SET " + SchemaSQL::word(charset);
    if (!collation.empty()) head += " COLLATE " + SchemaSQL::word(collation);
    return head;
}
}  // namespace

std::string create(const std::string& name, const std::string& charset, const std::string& collation) {
    return withCharset("CREATE DATABASE " + SQL::ident(name), charset, collation);
}
std::string alter(const std::string& name, const std::string& charset, const std::string& collation) {
    return withCharset("ALTER DATABASE " + SQL::ident(name), charset, collation);
}
std::string drop(const std::string& name) { return "DROP DATABASE " + SQL::ident(name); }

const std::vector<std::string>& charsets() {
    static const std::vector<std::string> list{"utf8mb4", "utf8mb3", "latin1", "ascii", "binary", "utf16",
                                               "utf32",   "cp1251",  "gbk",    "big5",  "sjis"};
    return list;
}
const std::vector<std::string>& collations() {
    static const std::vector<std::string> list{"",
                                               "utf8mb4_0900_ai_ci",
                                               "utf8mb4_0900_as_cs",
                                               "utf8mb4_unicode_ci",
                                               "utf8mb4_general_ci",
                                               "utf8mb4_bin",
                                               "latin1_swedish_ci",
                                               "ascii_general_ci"};
    return list;
}
}  // namespace DatabaseDDL

}  // namespace quarn

namespace std {
// Seeds with the kind so that equal texts of different kinds, such as the value "1" and the
// expression "1", start from different seeds.
size_t hash<quarn::ColumnDef::DefaultValue>::operator()(
    const quarn::ColumnDef::DefaultValue& d) const noexcept {
    size_t seed = static_cast<size_t>(d.kind);
    quarn::schema_hash::add(seed, d.text);
    return seed;
}
size_t hash<quarn::IndexDef::Part>::operator()(const quarn::IndexDef::Part& p) const noexcept {
    size_t seed = p.descending;
    quarn::schema_hash::add(seed, p.length);
    return seed;
}
}  // namespace std

// Equal columns must hash alike, so a field may be hashed only if the defaulted == compares it
// too. `id` is included and is random by default, so two columns created separately with the same
// text are unequal and normally hash differently.
std::size_t std::hash<quarn::ColumnDef>::operator()(const quarn::ColumnDef& c) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, c.id);
    add(seed, c.originalName);
    add(seed, c.name);
    add(seed, c.type);
    add(seed, c.nullable);
    add(seed, c.defaultValue);
    add(seed, c.autoIncrement);
    add(seed, c.onUpdate);
    add(seed, c.comment);
    add(seed, c.generated);
    add(seed, c.stored);
    add(seed, c.collation);
    add(seed, c.attributes);
    return seed;
}

std::size_t std::hash<quarn::IndexDef>::operator()(const quarn::IndexDef& i) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, i.id);
    add(seed, i.originalName);
    add(seed, i.name);
    quarn::schema_hash::mix(seed, static_cast<std::size_t>(i.kind));
    add(seed, i.columns);
    // Hashes `parts` as stored, in line with == and not with sameKeyParts(): a missing entry and
    // an explicit default one may hash differently.
    add(seed, i.parts);
    add(seed, i.options);
    return seed;
}

// Follows the defaulted ==, not sameShape(): keys that differ only in the case of the referenced
// table have the same shape but may hash differently.
std::size_t std::hash<quarn::ForeignKeyDef>::operator()(const quarn::ForeignKeyDef& k) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, k.id);
    add(seed, k.originalName);
    add(seed, k.name);
    add(seed, k.columns);
    add(seed, k.refSchema);
    add(seed, k.refTable);
    add(seed, k.refColumns);
    add(seed, k.onDelete);
    add(seed, k.onUpdate);
    return seed;
}
