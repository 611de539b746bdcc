#pragma once
// The elements of a table design (columns, indexes, foreign keys) and the SQL clause each renders
// for CREATE TABLE and ALTER TABLE, the designer's fixed choice lists, and the database statements.
// Pure text building. Names are always written as quoted identifiers and texts as string literals;
// the SQL fragments a user types (types, expressions, actions, character sets) are written as typed
// when they read as one fragment of SQL, and as a string literal otherwise, so that they can never
// add clauses of their own: the server then rejects the statement.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/uuid.h"
#include "core/sql/sql.h"

namespace quarn {

struct ColumnDef {
    // The column default.
    struct DefaultValue {
        enum class Kind { none, null, value, expression };
        Kind kind = Kind::none;
        std::string text;  // the payload of value and expression

        static DefaultValue none() { return {Kind::none, {}}; }
        static DefaultValue null() { return {Kind::null, {}}; }
        static DefaultValue value(std::string text) { return {Kind::value, std::move(text)}; }
        static DefaultValue expression(std::string text) { return {Kind::expression, std::move(text)}; }
        bool operator==(const DefaultValue&) const = default;
    };

    UUID id = UUID::random();
    std::optional<std::string> originalName;  // the name on the server when loaded; none when added
    std::string name;
    std::string type;  // full SQL type: "int unsigned", "varchar(255)", "enum('a','b')"
    bool nullable = true;
    DefaultValue defaultValue;
    bool autoIncrement = false;
    std::string onUpdate;  // ON UPDATE expression; empty for none
    std::string comment;
    std::string generated;  // generation expression; empty for an ordinary column
    bool stored = false;
    std::string collation;  // empty: the table's
    // Column attributes the design does not model, as the server writes them ("INVISIBLE",
    // "CHECK (`c` > 0)"): carried through every clause the column is written in.
    std::string attributes;

    // The column clause of CREATE TABLE, ADD COLUMN and CHANGE COLUMN. With a mode, texts are
    // written for a session of that reading of backslashes (alike under both where they can be);
    // without one, with backslash escapes.
    std::string definition(std::optional<SQL::LiteralMode> mode = std::nullopt) const;
    // An expression default as written after DEFAULT: time functions and parenthesised texts as
    // they are, anything else in parentheses.
    static std::string wrapDefaultExpression(const std::string& expression);
    static const std::vector<std::string>& commonTypes();

    bool operator==(const ColumnDef&) const = default;
};

struct IndexDef {
    enum class Kind { primary, unique, index, fulltext, spatial };
    // How one column takes part in the key: a prefix length and the order.
    struct Part {
        std::optional<std::int64_t> length;
        bool descending = false;
        bool operator==(const Part&) const = default;
    };

    UUID id = UUID::random();
    std::optional<std::string> originalName;
    std::string name;  // not written for a primary key
    Kind kind = Kind::index;
    std::vector<std::string> columns;
    // Position by position with `columns`; a missing entry is the whole column, ascending.
    std::vector<Part> parts;
    // Index options the design does not model, as the server writes them ("USING HASH",
    // "COMMENT 'x'", "IGNORED").
    std::string options;

    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view rawValue);
    static const std::vector<Kind>& allKinds();

    // The part of column i, the default one when none is given.
    Part part(std::size_t i) const { return i < parts.size() ? parts[i] : Part{}; }
    // Same columns with the same prefixes and orders.
    bool sameKeyParts(const IndexDef& other) const;
    // The quoted columns, each with its prefix length and DESC, joined by ", ".
    std::string columnList() const;
    std::string definition(std::optional<SQL::LiteralMode> mode = std::nullopt) const;

    bool operator==(const IndexDef&) const = default;
};

struct ForeignKeyDef {
    UUID id = UUID::random();
    std::optional<std::string> originalName;
    std::string name;
    std::vector<std::string> columns;
    std::string refSchema;  // empty: the table's own schema
    std::string refTable;
    std::vector<std::string> refColumns;
    std::string onDelete = "RESTRICT";
    std::string onUpdate = "RESTRICT";

    std::string definition() const;
    // The same constraint: equal name, columns, referenced columns and actions, the referenced
    // table ignoring case, and the referenced schema ignoring case when both sides name one.
    bool sameShape(const ForeignKeyDef& other) const;
    static const std::vector<std::string>& actions();

    bool operator==(const ForeignKeyDef&) const = default;
};

namespace DatabaseDDL {
std::string create(const std::string& name, const std::string& charset, const std::string& collation);
std::string alter(const std::string& name, const std::string& charset, const std::string& collation);
std::string drop(const std::string& name);
const std::vector<std::string>& charsets();
const std::vector<std::string>& collations();
}  // namespace DatabaseDDL

// How the SQL fragments that are not names or texts reach a statement.
namespace SchemaSQL {
// A character set, collation or engine name: as written when it is one plain word, else quoted as
// an identifier.
std::string word(std::string_view name);
// A type or expression, in the server's backslash-escaped form (as information_schema and SHOW
// CREATE TABLE write them whatever the sql_mode): as written when it reads as one fragment of SQL
// (balanced parentheses, closed quotes, no comma or semicolon outside parentheses, no comment),
// its strings that hold a backslash written for the session (alike under both readings where the
// value allows: 'it\'s' becomes 'it''s'), and judged again under every reading that session may
// apply (ANSI quotes, brackets, and for the escaped form also without escapes); otherwise a string
// literal, which reads as one string under each of them.
std::string fragment(std::string_view sql, std::optional<SQL::LiteralMode> mode = std::nullopt);
// The value of a single-quoted literal in the backslash-escaped form that spans the whole input;
// none when the input is not exactly one such literal.
std::optional<std::string> unquoted(std::string_view literal);
// A text value: a string literal, or X'…' when it is not valid UTF-8 (binary bytes that no text
// literal of a UTF-8 statement keeps) or holds a NUL that the mode has no escape for.
std::string value(std::string_view text, std::optional<SQL::LiteralMode> mode);
// A referential action: as written when it is one of the server's actions, else a string literal.
std::string action(std::string_view action);
}  // namespace SchemaSQL

}  // namespace quarn

template <>
struct std::hash<quarn::ColumnDef::DefaultValue> {
    std::size_t operator()(const quarn::ColumnDef::DefaultValue& d) const noexcept;
};
template <>
struct std::hash<quarn::IndexDef::Part> {
    std::size_t operator()(const quarn::IndexDef::Part& p) const noexcept;
};
template <>
struct std::hash<quarn::ColumnDef> {
    std::size_t operator()(const quarn::ColumnDef& c) const noexcept;
};
template <>
struct std::hash<quarn::IndexDef> {
    std::size_t operator()(const quarn::IndexDef& i) const noexcept;
};
template <>
struct std::hash<quarn::ForeignKeyDef> {
    std::size_t operator()(const quarn::ForeignKeyDef& k) const noexcept;
};
