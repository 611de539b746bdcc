#include "core/sql/sql.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/sql/quote_scan.h"
#include "core/sql/sql_lexer.h"
#include "platform/unicode_text.h"

namespace quarn::SQL {

namespace {

using Kind = SQLToken::Kind;
using WordSet = std::unordered_set<std::string_view>;

// Keyword tables: built once, shared by every caller.
const WordSet& statementStarters() {
    static const WordSet set{
        "SELECT",  "WITH",      "INSERT",     "UPDATE",  "DELETE", "REPLACE",  "CREATE",
        "ALTER",   "DROP",      "TRUNCATE",   "RENAME",  "SHOW",   "DESCRIBE", "DESC",
        "EXPLAIN", "USE",       "SET",        "CALL",    "GRANT",  "REVOKE",   "OPTIMIZE",
        "ANALYZE", "CHECK",     "REPAIR",     "LOCK",    "UNLOCK", "START",    "BEGIN",
        "COMMIT",  "ROLLBACK",  "SAVEPOINT",  "RELEASE", "KILL",   "FLUSH",    "LOAD",
        "PREPARE", "EXECUTE",   "DEALLOCATE", "TABLE",   "VALUES", "DO",       "HANDLER",
        "INSTALL", "UNINSTALL", "PURGE",      "RESET",   "CHANGE", "STOP",     "HELP"};
    return set;
}

const WordSet& continuers() {
    static const WordSet set{
        "UNION", "INTERSECT", "EXCEPT", "ALL",    "DISTINCT", "AND",     "OR",   "NOT",  "XOR",   "AS",
        "ON",    "BY",        "IN",     "IS",     "LIKE",     "BETWEEN", "JOIN", "FROM", "WHERE", "HAVING",
        "SET",   "VALUES",    "INTO",   "SELECT", "WHEN",     "THEN",    "ELSE", "CASE", "OVER",  "PARTITION",
        ",",     "(",         "=",      "<",      ">",        "+",       "-",    "*",    "/",     "%"};
    return set;
}

const WordSet& rowReturning() {
    static const WordSet set{"SELECT", "SHOW",  "DESCRIBE", "DESC", "EXPLAIN",
                             "WITH",   "TABLE", "VALUES",   "CALL", "HELP"};
    return set;
}

const WordSet& dataChangingVerbs() {
    static const WordSet set{"INSERT", "UPDATE", "DELETE", "REPLACE"};
    return set;
}

// Upper-cases a token's text into `out` when it could be a keyword at all (keywords are short).
bool upperKeyword(std::string_view text, std::string& out) {
    if (text.size() > 64) return false;
    out = platform::uppercased(text);
    return true;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Keeps UTF-16 offsets of byte positions that only move forward.
class UnitCounter {
  public:
    explicit UnitCounter(std::string_view text) : text_(text) {}
    std::int64_t at(std::size_t byte) {
        if (byte < byte_) {
            byte_ = 0;
            units_ = 0;
        }
        units_ += SQLLexer::utf16Length(text_.substr(byte_, byte - byte_));
        byte_ = byte;
        return units_;
    }

  private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::int64_t units_ = 0;
};

// Skips a quoted run starting at i exactly as the tokenizer reads it; returns the position after it.
struct QuoteStops {
    bool t[3][256]{};
    constexpr QuoteStops() {
        t[0][static_cast<unsigned char>('\'')] = t[0][static_cast<unsigned char>('\\')] = true;
        t[1][static_cast<unsigned char>('"')] = t[1][static_cast<unsigned char>('\\')] = true;
        t[2][static_cast<unsigned char>('`')] = true;
    }
};
constexpr QuoteStops kQuoteStops;

std::size_t skipQuoted(std::string_view s, std::size_t i) {
    const char q = s[i];
    const bool* stop = kQuoteStops.t[q == '\'' ? 0 : q == '"' ? 1 : 2];
    const std::size_t n = s.size();
    const char* d = s.data();
    std::size_t j = i + 1;
    for (;;) {
        if (q != '`') j = sql_detail::skipToQuoteOrBackslash(d, j, n, q);
        while (j < n && !stop[static_cast<unsigned char>(d[j])]) ++j;
        if (j >= n) return n;
        if (d[j] == '\\') {
            j += 2;
            continue;
        }
        if (j + 1 < n && d[j + 1] == q) {
            j += 2;
            continue;
        }
        return j + 1;
    }
}

std::size_t skipLineComment(std::string_view s, std::size_t i) {
    const void* lf = std::memchr(s.data() + i, '\n', s.size() - i);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) : s.size();
}

std::size_t skipBlockComment(std::string_view s, std::size_t i) {
    // An executable comment is code to the server: it ends where the tokenizer ends it, past the
    // "*/" inside its strings.
    if (s.substr(i, 3) == "/*!" || s.substr(i, 4) == "/*M!") {
        SQLLexer::Scanner scanner(s);
        scanner.seek(i, 0);
        SQLToken t;
        scanner.next(t);
        return t.offset + t.text.size();
    }
    for (std::size_t k = i + 2; k + 1 < s.size(); ++k)
        if (s[k] == '*' && s[k + 1] == '/') return k + 2;
    return s.size();
}

// Whether a piece holds something the server runs. An executable comment (/*! … */, /*M! … */)
// counts: dumps carry whole statements, triggers among them, in that form.
bool hasCodeToken(std::string_view text) {
    SQLLexer::Scanner scanner(text);
    SQLToken t;
    while (scanner.next(t)) {
        if (!t.isTrivia()) return true;
        if (t.kind == Kind::comment && (t.text.starts_with("/*!") || t.text.starts_with("/*M!"))) return true;
    }
    return false;
}

// What a blank line after the pending statement needs to know about it, gathered by one lexer pass
// that resumes where the previous check stopped, so long statements are not tokenized again and again.
class PendingStatement {
  public:
    explicit PendingStatement(std::string_view text) : text_(text), scanner_(text) {}

    void restart(std::size_t start) {
        scanner_.seek(start, 0);
        count_ = 0;
        parked_ = false;
        compound_ = isCreate_ = storedProgram_ = isWith_ = withVerb_ = false;
        withDepth_ = 0;
        last_ = {};
    }

    // Whether the statement from the last restart up to `end` (a line feed outside quotes and
    // comments) is complete, so that a blank line may end it.
    bool endsAtBlankLine(std::size_t end) {
        SQLToken t;
        for (;;) {
            if (parked_) {
                if (parkedToken_.offset >= end) break;
                parked_ = false;
                t = parkedToken_;
            } else {
                if (!scanner_.next(t)) break;
                if (t.offset >= end) {
                    parkedToken_ = t;
                    parked_ = true;
                    break;
                }
            }
            if (!t.isTrivia()) take(t);
        }
        if (count_ == 0) return true;
        if (compound_ || storedProgram_) return false;
        if (isWith_ && !withVerb_) return false;
        std::string u;
        if (last_.kind == Kind::word) return !(upperKeyword(last_.text, u) && continuers().count(u));
        // A trailing || or && (or a lone | or &) leaves an operand missing, like the listed operators.
        if (last_.kind == Kind::symbol)
            return !continuers().count(last_.text) && last_.text != "|" && last_.text != "&";
        return true;
    }

  private:
    void take(const SQLToken& t) {
        // Only the first tokens, and those of a WITH before its verb, are looked at by name.
        const bool wanted = count_ < 6 || (isWith_ && !withVerb_);
        std::string u;
        const bool word = wanted && t.kind == Kind::word && upperKeyword(t.text, u);
        if (count_ == 0 && word) {
            compound_ = u == "BEGIN" || u == "DECLARE";
            isCreate_ = u == "CREATE";
            isWith_ = u == "WITH";
        }
        if (count_ < 6 && isCreate_ && word &&
            (u == "PROCEDURE" || u == "FUNCTION" || u == "TRIGGER" || u == "EVENT"))
            storedProgram_ = true;
        if (isWith_ && count_ > 0 && !withVerb_) {
            if (t.kind == Kind::symbol && t.text == "(") ++withDepth_;
            if (t.kind == Kind::symbol && t.text == ")") --withDepth_;
            if (word && withDepth_ == 0 &&
                (u == "SELECT" || u == "INSERT" || u == "UPDATE" || u == "DELETE" || u == "REPLACE" ||
                 u == "TABLE" || u == "VALUES"))
                withVerb_ = true;
        }
        if (count_ == 0 && !word) isCreate_ = isWith_ = false;
        ++count_;
        last_ = t;
    }

    std::string_view text_;
    SQLLexer::Scanner scanner_;
    SQLToken parkedToken_;
    bool parked_ = false;
    std::size_t count_ = 0;
    bool compound_ = false, isCreate_ = false, storedProgram_ = false, isWith_ = false, withVerb_ = false;
    int withDepth_ = 0;
    SQLToken last_;
};

// The blank-line boundary after a line feed, remembering the last answer: every line feed of one
// run of blank lines leads to the same place, so a long run is scanned once.
class BlankLines {
  public:
    explicit BlankLines(std::string_view text) : s_(text) {}

    std::optional<std::size_t> boundary(std::size_t lf) {
        const std::size_t n = s_.size();
        if (lf > cacheFrom_ && lf < cacheLastLF_) return cached_;
        std::size_t k = lf + 1;
        std::size_t lineStart = 0;
        bool passed = false;
        std::size_t lastLF = lf;
        for (;;) {
            while (k < n && (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\r')) ++k;
            if (k < n && s_[k] == '\n') {
                passed = true;
                lastLF = k;
                ++k;
                lineStart = k;
                continue;
            }
            break;
        }
        if (!passed) return std::nullopt;
        std::optional<std::size_t> answer = judge(lineStart) ? std::optional(lineStart) : std::nullopt;
        cacheFrom_ = lf;
        cacheLastLF_ = lastLF;
        cached_ = answer;
        return answer;
    }

  private:
    // Blank lines and comments before the next statement are skipped once: a later line start
    // inside the stretch already skipped reaches the same unit.
    bool judge(std::size_t lineStart) {
        if (judged_ && lineStart >= judgeFrom_ && lineStart <= judgeTo_) return judgement_;
        std::size_t k = lineStart;
        judgement_ = look(k);
        judged_ = true;
        judgeFrom_ = lineStart;
        judgeTo_ = k;
        return judgement_;
    }

    bool look(std::size_t& k) {
        const std::size_t n = s_.size();
        for (;;) {
            while (k < n && (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\r' || s_[k] == '\n')) ++k;
            if (k < n && (s_[k] == '#' || (s_[k] == '-' && k + 1 < n && s_[k + 1] == '-'))) {
                k = skipLineComment(s_, k);
                if (k >= n) return true;
                continue;
            }
            if (k + 1 < n && s_[k] == '/' && s_[k + 1] == '*') {
                // An executable comment is a statement of its own (see hasCodeToken).
                if (s_.substr(k, 3) == "/*!" || s_.substr(k, 4) == "/*M!") return true;
                k = skipBlockComment(s_, k);
                if (k >= n) return true;
                continue;
            }
            break;
        }
        if (k >= n || s_[k] == '(') return true;
        std::string word;
        while (k < n && word.size() <= 12 &&
               ((s_[k] >= 'A' && s_[k] <= 'Z') || (s_[k] >= 'a' && s_[k] <= 'z') || s_[k] == '_')) {
            char ch = s_[k++];
            word += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        }
        return !word.empty() && statementStarters().count(word);
    }

    std::string_view s_;
    std::size_t cacheFrom_ = 0, cacheLastLF_ = 0;
    bool judged_ = false, judgement_ = false;
    std::size_t judgeFrom_ = 0, judgeTo_ = 0;
    std::optional<std::size_t> cached_;
};

// Tests a DELIMITER command at i; on success gives the new delimiter and the line feed (or end) of its line.
bool delimiterCommand(std::string_view s, std::size_t i, std::string& delimiter, std::size_t& lineEnd) {
    const std::size_t n = s.size();
    for (std::size_t b = i; b > 0; --b) {
        char ch = s[b - 1];
        if (ch == '\n') break;
        if (!isBlank(ch)) return false;
    }
    static constexpr char kWord[] = "delimiter";
    if (i + 9 >= n) return false;
    for (std::size_t k = 0; k < 9; ++k) {
        char ch = s[i + k];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        if (ch != kWord[k]) return false;
    }
    std::size_t k = i + 9;
    if (!isBlank(s[k])) return false;
    while (k < n && isBlank(s[k])) ++k;
    std::size_t runStart = k;
    while (k < n && s[k] != ' ' && s[k] != '\n' && s[k] != '\r') ++k;
    if (k == runStart) return false;
    delimiter.assign(s.substr(runStart, k - runStart));
    lineEnd = skipLineComment(s, k);
    return true;
}

}  // namespace

std::string_view trimmed(std::string_view text) { return platform::trimmedWhiteSpace(text); }

void eachStatement(std::string_view s, const std::function<bool(std::string_view, Range)>& visit) {
    const std::size_t n = s.size();
    std::string delimiter = ";";
    std::size_t start = 0, i = 0;
    int depth = 0;
    UnitCounter units(s);
    PendingStatement pending(s);
    BlankLines blank(s);

    // False once the visitor wants no more.
    auto emit = [&](std::size_t end) {
        std::string_view piece = trimmed(s.substr(start, end - start));
        if (piece.empty() || !hasCodeToken(piece)) return true;
        std::int64_t from = units.at(start);
        std::int64_t to = units.at(end);
        return visit(piece, Range{from, to - from});
    };
    auto moveStart = [&](std::size_t to) {
        start = to;
        pending.restart(to);
    };

    // Bytes that need a look; all others only advance the cursor.
    std::array<bool, 256> special{};
    auto markSpecial = [&] {
        special.fill(false);
        for (unsigned char ch : {'\'', '"', '`', '#', '-', '/', 'D', 'd', '(', ')', '\n'}) special[ch] = true;
        special[static_cast<unsigned char>(delimiter[0])] = true;
    };
    markSpecial();

    while (i < n) {
        const char c = s[i];
        if (!special[static_cast<unsigned char>(c)]) {
            ++i;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            i = skipQuoted(s, i);
            continue;
        }
        if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-')) {
            i = skipLineComment(s, i);
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            i = skipBlockComment(s, i);
            continue;
        }
        if (c == 'D' || c == 'd') {
            std::string next;
            std::size_t lineEnd;
            if (delimiterCommand(s, i, next, lineEnd)) {
                if (!emit(i)) return;
                delimiter = std::move(next);
                markSpecial();
                moveStart(lineEnd);
                i = lineEnd;
                continue;
            }
        }
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c == '\n' && depth == 0 && delimiter == ";") {
            if (auto p = blank.boundary(i); p && pending.endsAtBlankLine(i)) {
                if (!emit(i)) return;
                moveStart(i);
                depth = 0;
                i = *p;
                continue;
            }
        }
        // As the command-line client reads it, a delimiter never starts or ends inside a character.
        if (c == delimiter[0] && i + delimiter.size() <= n &&
            (delimiter.size() == 1 || s.compare(i, delimiter.size(), delimiter) == 0) &&
            (static_cast<unsigned char>(c) < 0x80 || SQLLexer::isCharacterBoundary(s, i)) &&
            SQLLexer::isCharacterBoundary(s, i + delimiter.size())) {
            if (!emit(i)) return;
            i += delimiter.size();
            moveStart(i);
            depth = 0;
            continue;
        }
        ++i;
    }
    emit(n);
}

std::vector<Statement> split(std::string_view s) {
    std::vector<Statement> out;
    eachStatement(s, [&](std::string_view piece, Range range) {
        out.push_back(Statement{std::string(piece), range});
        return true;
    });
    return out;
}

std::optional<Statement> statement(std::int64_t at, std::string_view text) {
    auto statements = split(text);
    if (statements.empty()) return std::nullopt;
    for (auto& st : statements)
        if (st.range.location <= at && at <= st.range.end()) return std::move(st);
    return std::move(statements.back());
}

Range trimmedRange(const Statement& statement, std::string_view text) {
    std::size_t from = SQLLexer::byteOffset(text, statement.range.location);
    std::size_t to = SQLLexer::byteOffset(text, statement.range.end());
    if (to < from) return statement.range;
    std::string_view piece = text.substr(from, to - from);
    std::size_t at = piece.find(statement.text);
    if (at == std::string_view::npos) return statement.range;
    return Range{statement.range.location + SQLLexer::utf16Length(piece.substr(0, at)),
                 SQLLexer::utf16Length(statement.text)};
}

std::string leadingKeyword(std::string_view text) {
    SQLLexer::Scanner scanner(text);
    SQLToken t;
    while (scanner.next(t))
        if (t.kind == Kind::word) return t.upper();
    return "";
}

bool returnsRows(std::string_view text) { return rowReturning().count(leadingKeyword(text)) > 0; }

bool isRowWrite(std::string_view text) {
    std::string k = leadingKeyword(text);
    return k == "UPDATE" || k == "DELETE";
}

std::string applyingDefaultLimit(std::string_view text, std::int64_t limit) {
    SQLLexer::Scanner scanner(text);
    SQLToken t;
    bool first = true, from = false;
    std::string u, previous;
    while (scanner.next(t)) {
        if (t.kind != Kind::word) continue;
        u = t.upper();
        if (first && u != "SELECT") return std::string(text);
        first = false;
        if (u == "LIMIT" || u == "INTO" || u == "UNION") return std::string(text);
        // A locking clause must stay last: a LIMIT after it would not parse.
        if ((previous == "FOR" && (u == "UPDATE" || u == "SHARE")) || (previous == "LOCK" && u == "IN"))
            return std::string(text);
        if (u == "FROM") from = true;
        previous = u;
    }
    if (first || !from) return std::string(text);
    std::string out(trimmed(text));
    while (!out.empty() && out.back() == ';') out.pop_back();
    // A trailing line comment would swallow the limit.
    SQLToken last{};
    SQLLexer::Scanner tail(out);
    while (tail.next(t)) last = t;
    if (last.kind == Kind::comment && (last.text.starts_with("--") || last.text.starts_with("#")))
        out += '\n';
    out += " LIMIT " + std::to_string(limit);
    return out;
}

LiteralMode literalMode(std::string_view sqlMode) {
    std::size_t start = 0;
    while (start <= sqlMode.size()) {
        std::size_t end = sqlMode.find(',', start);
        if (end == std::string_view::npos) end = sqlMode.size();
        std::string_view name = trimmed(sqlMode.substr(start, end - start));
        constexpr std::string_view wanted = "NO_BACKSLASH_ESCAPES";
        if (name.size() == wanted.size() &&
            std::equal(name.begin(), name.end(), wanted.begin(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
            return LiteralMode::noBackslashEscapes;
        start = end + 1;
    }
    return LiteralMode::backslashEscapes;
}

bool literalReadsAlike(std::string_view value) {
    return value.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

std::string literal(const std::optional<std::string_view>& value, LiteralMode mode) {
    if (!value) return "NULL";
    if (mode == LiteralMode::backslashEscapes && !literalReadsAlike(*value)) return literal(value);
    // Only a quote is special to both readings; under NO_BACKSLASH_ESCAPES a backslash and a NUL byte
    // stand for themselves too.
    std::string out;
    out.reserve(value->size() + 2);
    out += '\'';
    for (char c : *value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

bool likeMatches(std::string_view patternIn, std::string_view nameIn, bool ignoreCase) {
    auto units = [&](std::string_view text) {
        std::string folded = ignoreCase ? platform::lowercased(text) : std::string(text);
        std::vector<char32_t> out;
        for (std::size_t i = 0; i < folded.size();) out.push_back(platform::nextCodePoint(folded, i));
        return out;
    };
    // Pattern units with their escapes resolved: a wildcard flag per unit.
    std::vector<std::pair<char32_t, bool>> pattern;
    auto raw = units(patternIn);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == U'\\' && i + 1 < raw.size())
            pattern.push_back({raw[++i], false});
        else
            pattern.push_back({raw[i], raw[i] == U'%' || raw[i] == U'_'});
    }
    const auto name = units(nameIn);
    // Greedy match with one back-track point: the last "%" seen.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p].second && pattern[p].first == U'%') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p].first == name[n] || (pattern[p].second && pattern[p].first == U'_'))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p].second && pattern[p].first == U'%') ++p;
    return p == pattern.size();
}

std::string literal(const std::optional<std::string_view>& value) {
    if (!value) return "NULL";
    std::string out;
    out.reserve(value->size() + 2);
    out += '\'';
    for (char c : *value) {
        switch (c) {
            case '\'':
                out += "''";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\x1A':
                out += "\\Z";
                break;
            default:
                out += c;
        }
    }
    out += '\'';
    return out;
}

std::string ident(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    out += '`';
    return out;
}

std::string qualified(std::string_view schema, std::string_view name) {
    if (schema.empty()) return ident(name);
    return ident(schema) + "." + ident(name);
}

// ---- Risk and read-only judgements ----------------------------------------------------------------

namespace {

// The code of a statement as one server reading has it: tokens without trivia, the inside of
// executable comments the reading runs included, "--" without a blank as two minus signs.
struct CodeToken {
    Kind kind;
    std::string text;  // words upper-cased; quoted identifiers without their quotes, upper-cased
};
using Code = std::vector<CodeToken>;

Code codeTokens(std::string_view text, SQLLexer::Reading reading) {
    reading.expandExecutable = true;
    reading.serverDashes = true;
    Code out;
    SQLLexer::Scanner scanner(text, reading);
    SQLToken t;
    std::string u;
    while (scanner.next(t)) {
        if (t.isTrivia()) continue;
        if (t.kind == Kind::word) {
            if (!upperKeyword(t.text, u)) u = t.text;  // too long to be a keyword; never matches one
            out.push_back({Kind::word, u});
        } else if (t.kind == Kind::quotedIdent) {
            std::string name = t.identifier();
            if (!upperKeyword(name, u)) u = name;
            out.push_back({Kind::quotedIdent, u});
        } else {
            out.push_back({t.kind, std::string(t.text)});
        }
    }
    return out;
}

bool isSymbol(const CodeToken& t, std::string_view s) { return t.kind == Kind::symbol && t.text == s; }
bool isWord(const CodeToken& t, std::string_view s) { return t.kind == Kind::word && t.text == s; }

// The positions of the words between two positions of the code.
using Words = std::vector<std::size_t>;
Words wordsOf(const Code& code, std::size_t from, std::size_t to) {
    Words w;
    for (std::size_t k = from; k < to && k < code.size(); ++k)
        if (code[k].kind == Kind::word) w.push_back(k);
    return w;
}

bool contains(const Code& code, const Words& w, std::string_view word) {
    for (std::size_t k : w)
        if (code[k].text == word) return true;
    return false;
}

bool containsAny(const Code& code, const Words& w, const WordSet& set) {
    for (std::size_t k : w)
        if (set.count(code[k].text)) return true;
    return false;
}

std::string lowered(const std::string& upper) { return platform::lowercased(upper); }

// MariaDB's SET STATEMENT assignments FOR <statement>: the position of that FOR, if any.
std::optional<std::size_t> setStatementFor(const Code& code, const Words& w) {
    if (w.size() < 2 || code[w[0]].text != "SET" || code[w[1]].text != "STATEMENT") return std::nullopt;
    for (std::size_t k = 2; k < w.size(); ++k)
        if (code[w[k]].text == "FOR") return w[k];
    return std::nullopt;
}

Risk riskOf(const Code& code, std::size_t from) {
    Words w = wordsOf(code, from, code.size());
    if (w.empty()) return RiskNone{};
    if (auto f = setStatementFor(code, w)) return riskOf(code, *f + 1);
    const std::string& first = code[w[0]].text;
    if (first == "DROP")
        return RiskDestructive{"This DROP permanently removes " +
                               (w.size() > 1 ? lowered(code[w[1]].text) : std::string("an object")) + "."};
    if (first == "TRUNCATE") return RiskDestructive{"TRUNCATE deletes every row and can't be rolled back."};
    if (first == "DELETE" && !contains(code, w, "WHERE"))
        return RiskDestructive{"DELETE without WHERE removes every row in the table."};
    if (first == "UPDATE" && !contains(code, w, "WHERE"))
        return RiskDestructive{"UPDATE without WHERE changes every row in the table."};
    if (first == "ALTER") return RiskWrite{"ALTER changes table structure and may lock a large table."};
    static const WordSet modifying{"DELETE", "UPDATE", "INSERT", "REPLACE", "CREATE",
                                   "RENAME", "GRANT",  "REVOKE", "LOAD"};
    if (modifying.count(first)) return RiskWrite{first + " modifies the database."};
    return RiskNone{};
}

std::optional<std::string> intoFile(const Code& code, const Words& w) {
    // Every INTO counts: a file target anywhere writes on the server.
    for (std::size_t k = 0; k + 1 < w.size(); ++k)
        if (code[w[k]].text == "INTO" &&
            (code[w[k + 1]].text == "OUTFILE" || code[w[k + 1]].text == "DUMPFILE"))
            return "SELECT … INTO " + code[w[k + 1]].text + " writes a file on the server.";
    return std::nullopt;
}

// Character sets whose two-byte characters can end in a backslash, quote or backtick byte: text
// sent in them hides quotes from a reading in UTF-8.
const WordSet& quoteHidingCharsets() {
    static const WordSet set{"BIG5", "CP932", "GB18030", "GBK", "SJIS"};
    return set;
}

// The value given to the client character set at `at`: a plain name that is not one of those
// sets passes; anything the rule can't name (DEFAULT, a variable, an expression) is refused.
std::optional<std::string> charsetValue(const Code& code, std::size_t at, std::size_t to, bool collation) {
    static const std::string unsure =
        "Read-only connections only switch the client character set to a named, safe one.";
    if (at >= to) return unsure;
    const CodeToken& v = code[at];
    std::string name;
    if (v.kind == Kind::word || v.kind == Kind::quotedIdent) {
        name = v.text;
    } else if (v.kind == Kind::string && v.text.size() >= 2 && v.text.front() == v.text.back()) {
        name = v.text.substr(1, v.text.size() - 2);
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    } else {
        return unsure;
    }
    if (name.empty() || (v.kind == Kind::word && name == "DEFAULT")) return unsure;
    for (char ch : name)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return unsure;
    const bool ends = at + 1 >= to || isSymbol(code[at + 1], ",") || isSymbol(code[at + 1], ";") ||
                      isWord(code[at + 1], "COLLATE");
    if (!ends) return unsure;
    // A collation names its character set before the first underscore.
    const std::string set = collation ? name.substr(0, name.find('_')) : name;
    if (quoteHidingCharsets().count(set))
        return "Read-only connections can't switch the client character set to " + lowered(set) +
               ": its characters can hide quotes.";
    return std::nullopt;
}

// SET NAMES, SET CHARACTER SET / CHARSET and assignments to the client character set variables.
std::optional<std::string> charsetViolation(const Code& code, std::size_t from, std::size_t to) {
    static const WordSet variables{"CHARACTER_SET_CLIENT", "CHARACTER_SET_CONNECTION",
                                   "COLLATION_CONNECTION"};
    for (std::size_t k = from; k < to; ++k) {
        const CodeToken& t = code[k];
        if (t.kind != Kind::word && t.kind != Kind::quotedIdent) continue;
        const bool afterAt = k > from && isSymbol(code[k - 1], "@");
        const bool userVariable = afterAt && !(k > from + 1 && isSymbol(code[k - 2], "@"));
        const bool named = !afterAt && !(k > from && isSymbol(code[k - 1], "."));
        std::size_t value = SIZE_MAX;
        if (t.kind == Kind::word && named && (t.text == "NAMES" || t.text == "CHARSET")) {
            value = k + 1;
        } else if (t.kind == Kind::word && named && t.text == "CHARACTER" && k + 1 < to &&
                   isWord(code[k + 1], "SET")) {
            value = k + 2;
        } else if (variables.count(t.text) && !userVariable) {
            if (k + 1 < to && isSymbol(code[k + 1], "="))
                value = k + 2;
            else if (k + 2 < to && isSymbol(code[k + 1], ":") && isSymbol(code[k + 2], "="))
                value = k + 3;
        }
        if (value == SIZE_MAX) continue;
        if (auto reason = charsetValue(code, value, to, t.text == "COLLATION_CONNECTION")) return reason;
    }
    return std::nullopt;
}

std::optional<std::string> setViolation(const Code& code, std::size_t from, std::size_t to) {
    static const WordSet serverWide{"GLOBAL", "PERSIST", "PERSIST_ONLY", "PASSWORD", "ROLE"};
    static const WordSet switches{"TRANSACTION_READ_ONLY", "TX_READ_ONLY"};
    // Variable names count also when quoted (@@session.`tx_read_only`).
    bool transaction = false, write = false;
    for (std::size_t k = from; k < to; ++k) {
        if (code[k].kind != Kind::word && code[k].kind != Kind::quotedIdent) continue;
        if (serverWide.count(code[k].text)) return "This SET changes server or account settings.";
    }
    for (std::size_t k = from; k < to; ++k) {
        if (code[k].kind != Kind::word && code[k].kind != Kind::quotedIdent) continue;
        if (switches.count(code[k].text)) return "Read-only can't be switched off from a query.";
        transaction = transaction || code[k].text == "TRANSACTION";
        write = write || code[k].text == "WRITE";
    }
    if (transaction && write) return "Read-only can't be switched off from a query.";
    return charsetViolation(code, from, to);
}

std::optional<std::string> violationOf(const Code& code, std::size_t from, std::size_t to);

// A compound statement (BEGIN NOT ATOMIC … END): judged statement by statement, the control words
// around them skipped.
std::optional<std::string> compoundViolation(const Code& code) {
    static const WordSet heads{"IF", "ELSEIF", "WHILE", "WHEN", "CASE"};
    static const WordSet prefixes{"ELSE", "LOOP", "REPEAT", "DO", "BEGIN", "NOT", "ATOMIC"};
    static const WordSet ends{"IF", "LOOP", "WHILE", "REPEAT", "CASE", "FOR"};
    static const WordSet harmless{"LEAVE",  "ITERATE", "OPEN",     "FETCH", "CLOSE",
                                  "RETURN", "SIGNAL",  "RESIGNAL", "GET"};
    std::size_t pieceStart = 0;
    for (std::size_t k = 0; k <= code.size(); ++k) {
        if (k < code.size() && !isSymbol(code[k], ";")) continue;
        // Labels ("name:") go; what is left are the words of one piece.
        Words w;
        for (std::size_t m = pieceStart; m < k; ++m) {
            if (code[m].kind != Kind::word) continue;
            if (m + 1 < k && isSymbol(code[m + 1], ":")) {
                ++m;
                continue;
            }
            w.push_back(m);
        }
        pieceStart = k + 1;
        auto word = [&](std::size_t at) -> const std::string& { return code[w[at]].text; };
        std::size_t at = 0;
        for (;;) {
            if (at >= w.size()) break;
            if (prefixes.count(word(at))) {
                ++at;
            } else if (heads.count(word(at))) {
                std::size_t m = at + 1;
                while (m < w.size() && word(m) != "THEN" && word(m) != "DO") ++m;
                at = m + 1;
            } else if (word(at) == "UNTIL") {
                std::size_t m = at + 1;
                while (m < w.size() && word(m) != "END") ++m;
                at = m;
            } else if (word(at) == "END") {
                ++at;
                if (at < w.size() && ends.count(word(at))) ++at;
                if (at + 1 == w.size()) ++at;  // a closing label
            } else {
                break;
            }
        }
        if (at >= w.size() || harmless.count(word(at))) continue;
        if (word(at) == "DECLARE") {
            std::size_t m = at;
            while (m < w.size() && word(m) != "HANDLER") ++m;
            if (m >= w.size()) continue;
            // A handler's statement follows its condition list.
            static const WordSet conditions{"SQLEXCEPTION", "SQLWARNING", "NOT",
                                            "FOUND",        "SQLSTATE",   "VALUE"};
            while (m < w.size() && word(m) != "FOR") ++m;
            ++m;
            while (m < w.size() && conditions.count(word(m))) ++m;
            if (m >= w.size()) continue;
            if (auto reason = violationOf(code, w[m], k)) return reason;
            continue;
        }
        if (auto reason = violationOf(code, w[at], k)) return reason;
    }
    if (containsAny(code, wordsOf(code, 0, code.size()), dataChangingVerbs()))
        return "This BEGIN NOT ATOMIC block modifies rows.";
    return std::nullopt;
}

// The statements whose judgement needs more than their first word; any other is refused on it.
const WordSet& judgedBeyondFirstWord() {
    static const WordSet set{"SELECT", "TABLE",    "VALUES", "WITH",  "EXPLAIN",  "DESCRIBE",
                             "DESC",   "SHOW",     "USE",    "HELP",  "CHECKSUM", "BEGIN",
                             "COMMIT", "ROLLBACK", "CHECK",  "START", "SET"};
    return set;
}

std::optional<std::string> violationOf(const Code& code, std::size_t from, std::size_t to) {
    Words w = wordsOf(code, from, to);
    if (w.empty()) return std::nullopt;
    const std::string& first = code[w[0]].text;
    if (!judgedBeyondFirstWord().count(first)) return first + " can change data.";
    const std::string_view second = w.size() > 1 ? std::string_view(code[w[1]].text) : "";
    if (first == "SELECT" || first == "TABLE" || first == "VALUES") return intoFile(code, w);
    if (first == "WITH") {
        if (containsAny(code, w, dataChangingVerbs())) return "This WITH statement modifies rows.";
        return intoFile(code, w);
    }
    if (first == "EXPLAIN" || first == "DESCRIBE" || first == "DESC") {
        if (!contains(code, w, "ANALYZE")) return std::nullopt;
        if (containsAny(code, w, dataChangingVerbs())) return "EXPLAIN ANALYZE runs the statement.";
        return intoFile(code, w);  // run, a file target would be written
    }
    if (first == "SHOW" || first == "USE" || first == "HELP" || first == "CHECKSUM" || first == "BEGIN" ||
        first == "COMMIT" || first == "ROLLBACK")
        return std::nullopt;
    if (first == "CHECK" && second == "TABLE") return std::nullopt;
    if (first == "START") {
        if (contains(code, w, "WRITE")) return "READ WRITE transactions are off on this connection.";
        // START SLAVE, START REPLICA and the like change the server.
        if (second == "TRANSACTION") return std::nullopt;
    }
    if (first == "SET") {
        if (auto f = setStatementFor(code, w)) {
            if (auto reason = setViolation(code, from, *f)) return reason;
            return violationOf(code, *f + 1, to);
        }
        return setViolation(code, from, to);
    }
    return first + " can change data.";
}

// The first word of the code that codeTokens() reads, without reading further.
std::optional<std::string> firstCodeWord(std::string_view text, SQLLexer::Reading reading) {
    reading.expandExecutable = true;
    reading.serverDashes = true;
    SQLLexer::Scanner scanner(text, reading);
    SQLToken t;
    std::string u;
    while (scanner.next(t)) {
        if (t.kind != Kind::word) continue;
        if (!upperKeyword(t.text, u)) u = t.text;
        return u;
    }
    return std::nullopt;
}

std::optional<std::string> violationIn(std::string_view text, const SQLLexer::Reading& reading) {
    // Refused on its first word alone, a statement is not tokenized to its end: a multi-megabyte
    // INSERT costs a few tokens.
    if (auto first = firstCodeWord(text, reading); first && !judgedBeyondFirstWord().count(*first))
        return *first + " can change data.";
    Code code = codeTokens(text, reading);
    Words w = wordsOf(code, 0, code.size());
    // BEGIN and BEGIN WORK open a transaction; anything else after BEGIN is a compound statement.
    if (!w.empty() && code[w[0]].text == "BEGIN" && w.size() > 1 &&
        !(w.size() == 2 && code[w[1]].text == "WORK"))
        return compoundViolation(code);
    return violationOf(code, 0, code.size());
}

// Every way a server may read the statement, whatever an earlier statement of the session set:
// with and without ANSI_QUOTES, NO_BACKSLASH_ESCAPES and MSSQL's brackets, and executable comments as MariaDB
// and MySQL of any version run or skip them (a versioned comment the server skips ends at its first
// "*/", even inside quotes). The first reading is the plain one. Empty when the statement has
// too many versions to try each.
std::vector<SQLLexer::Reading> readingsOf(std::string_view text) {
    using Server = SQLLexer::Reading::Server;
    std::vector<SQLLexer::Reading> quoting(1);
    // A mode is tried only where the text holds the unit it reads differently.
    const bool backslashes = text.find('\\') != std::string_view::npos;
    const bool doubleQuotes = text.find('"') != std::string_view::npos;
    const bool brackets = text.find('[') != std::string_view::npos;
    for (bool escapes : {true, false})
        for (bool ansi : {false, true})
            for (bool bracket : {false, true}) {
                if (escapes && !ansi && !bracket) continue;  // the plain reading, first
                if ((!escapes && !backslashes) || (ansi && !doubleQuotes) || (bracket && !brackets)) continue;
                quoting.push_back(
                    {.backslashEscapes = escapes, .ansiQuotes = ansi, .bracketQuotes = bracket});
            }
    std::vector<std::uint32_t> versions{0};
    bool markers = false, mariadbMarkers = false, sixDigits = false;
    for (std::size_t k = text.find("/*"); k != std::string_view::npos; k = text.find("/*", k + 2)) {
        std::size_t d = k + 2;
        if (d < text.size() && text[d] == '!') {
            d += 1;
        } else if (d + 1 < text.size() && text[d] == 'M' && text[d + 1] == '!') {
            d += 2;
            mariadbMarkers = true;
        } else {
            continue;
        }
        markers = true;
        std::uint32_t v = 0;
        std::size_t digits = 0;
        while (digits < 6 && d + digits < text.size() && text[d + digits] >= '0' && text[d + digits] <= '9') {
            v = v * 10 + static_cast<std::uint32_t>(text[d + digits] - '0');
            ++digits;
            if (digits == 5) versions.push_back(v);
        }
        if (digits == 6) {
            versions.push_back(v);
            sixDigits = true;
        }
    }
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    if (versions.size() > 9) return {};

    std::vector<SQLLexer::Reading> comments(1);  // every executable comment runs
    if (markers && (versions.size() > 1 || mariadbMarkers)) {
        for (std::uint32_t v : versions) {
            comments.push_back({.server = Server::mariadb, .version = v});
            comments.push_back({.server = Server::mysql, .version = v, .sixDigitVersions = false});
            if (sixDigits) comments.push_back({.server = Server::mysql, .version = v});
        }
    }
    std::vector<SQLLexer::Reading> out;
    for (const auto& c : comments)
        for (const auto& q : quoting) {
            SQLLexer::Reading r = c;
            r.backslashEscapes = q.backslashEscapes;
            r.ansiQuotes = q.ansiQuotes;
            r.bracketQuotes = q.bracketQuotes;
            out.push_back(r);
        }
    return out;
}

}  // namespace

Risk risk(std::string_view statement) { return riskOf(codeTokens(statement, {}), 0); }

std::optional<std::string> readOnlyViolation(std::string_view statement) {
    auto readings = readingsOf(statement);
    if (readings.empty()) return "This statement has too many versioned comments to check.";
    for (const auto& reading : readings)
        if (auto reason = violationIn(statement, reading)) return reason;
    return std::nullopt;
}

}  // namespace quarn::SQL
