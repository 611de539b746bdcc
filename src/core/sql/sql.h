#pragma once
// Operations on SQL text that the whole core shares: cutting a script into statements (the current
// delimiter, DELIMITER lines, statements a blank line ends), the statement under a cursor, the
// leading keyword, default row limits, risk and read-only judgements, and the quoting helpers through
// which generated SQL quotes names and values.
// Positions and ranges count UTF-16 code units. Pure functions, safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::SQL {

struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::int64_t end() const { return location + length; }
    bool operator==(const Range&) const = default;
};

// One statement cut from a script: its trimmed text (without its delimiter) and the untrimmed
// UTF-16 span of the source it was cut from.
struct Statement {
    std::string text;
    Range range;
    bool operator==(const Statement&) const = default;
};

std::vector<Statement> split(std::string_view text);
// The same statements handed to `visit` one by one, trimmed text in place of a copy, in order, until
// it returns false.
void eachStatement(std::string_view text, const std::function<bool(std::string_view, Range)>& visit);
// The statement whose range holds the cursor (both ends included), else the last one.
std::optional<Statement> statement(std::int64_t at, std::string_view text);
// Where the statement's trimmed text lies inside the source.
Range trimmedRange(const Statement& statement, std::string_view text);

// The first word upper-cased, or "" when there is none.
std::string leadingKeyword(std::string_view text);
bool returnsRows(std::string_view text);
bool isRowWrite(std::string_view text);
// A plain SELECT … FROM without LIMIT, INTO or UNION gets " LIMIT <limit>"; anything else comes back
// unchanged.
std::string applyingDefaultLimit(std::string_view text, std::int64_t limit);

// A MySQL string literal of the value, or NULL.
std::string literal(const std::optional<std::string_view>& value);

// How the session that runs a statement reads a backslash inside a string literal.
enum class LiteralMode { backslashEscapes, noBackslashEscapes };
// The mode a session's sql_mode text gives (NO_BACKSLASH_ESCAPES among its comma-separated names, in
// any letter case).
LiteralMode literalMode(std::string_view sqlMode);
// A string literal that reads the same in either mode wherever the value allows it: with no backslash
// and no NUL byte, quotes are doubled and every other byte (line breaks included) is written as it
// is. A value holding either is written for `mode`.
std::string literal(const std::optional<std::string_view>& value, LiteralMode mode);
// Whether `literal(value, mode)` reads the same in both modes.
bool literalReadsAlike(std::string_view value);
std::string ident(std::string_view name);
// Whether a name matches a pattern as the server matches the patterns of grants and account hosts:
// "%" any run of characters, "_" one character, a backslash takes the next character as it is;
// letter case ignored when asked (the server's name-case rule, or host names).
bool likeMatches(std::string_view pattern, std::string_view name, bool ignoreCase);
std::string qualified(std::string_view schema, std::string_view name);

struct RiskWrite {
    std::string message;
    bool operator==(const RiskWrite&) const = default;
};
struct RiskDestructive {
    std::string message;
    bool operator==(const RiskDestructive&) const = default;
};
struct RiskNone {
    bool operator==(const RiskNone&) const = default;
};
// What running a statement does: changes data, removes something, or nothing found.
using Risk = std::variant<RiskWrite, RiskDestructive, RiskNone>;

Risk risk(std::string_view statement);
// Why the statement may not run on a read-only connection, or nothing when it may.
// The statement must be harmless however the server reads it, whatever earlier statements of the
// session changed: it is judged under every combination of ANSI_QUOTES, NO_BACKSLASH_ESCAPES and
// MSSQL's brackets, and with executable comments run or skipped as MariaDB and MySQL of any version
// would, and refused when any reading finds a write. The client character set can't be switched to
// one whose characters end in a quote, backslash or backtick byte (big5, cp932, gb18030, gbk, sjis)
// nor to anything the rule can't name, and the READ ONLY setting can't be touched at all
// (tx_read_only, transaction_read_only, SET TRANSACTION READ WRITE), also inside compound
// statements and executable comments.
std::optional<std::string> readOnlyViolation(std::string_view statement);

// UTF-8 helpers for callers that hold byte offsets: white space as the platform's Unicode
// white-space-and-newline set has it, trimmed from both ends.
std::string_view trimmed(std::string_view text);

}  // namespace quarn::SQL
