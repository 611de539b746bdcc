/*
 * Checks how SQL::split cuts a script into statements, and how the SQL text helpers classify,
 * limit and quote. Table tests pin texts and ranges for named inputs. Random scripts are then
 * split twice, by SQL::split and by the slow reference::split, and both must give the same texts.
 * expectRangesMapBack ties the two views of a statement together: its range counts UTF-16 units in
 * the source, while its text is the trimmed content of that span. The reference takes its tokens
 * from SQLLexer, so it tests the splitting rules rather than the lexer.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

namespace quarn {
namespace {

// Each statement's range maps back to a source span whose trimmed text is the statement text
// (apart from the delimiter, which no range holds).
void expectRangesMapBack(const std::string& text, const std::vector<SQL::Statement>& statements) {
    // Ranges are in UTF-16 units, not bytes: an emoji counts 2 here but takes 4 bytes in the
    // string. That is why offsets go through byteOffset before any substr.
    const std::int64_t total = SQLLexer::utf16Length(text);
    std::int64_t previousEnd = 0;
    for (const auto& st : statements) {
        // Ranges must come in source order without overlap. Gaps are allowed, since delimiters and
        // dropped comments lie between them. A failing ASSERT returns only from this helper, so
        // the calling test goes on.
        ASSERT_GE(st.range.location, previousEnd) << st.text;
        ASSERT_GE(st.range.length, 0);
        ASSERT_LE(st.range.end(), total);
        std::size_t from = SQLLexer::byteOffset(text, st.range.location);
        std::size_t to = SQLLexer::byteOffset(text, st.range.end());
        // The raw range may start or end with white space, so it is trimmed before the comparison.
        ASSERT_EQ(SQL::trimmed(std::string_view(text).substr(from, to - from)), st.text);
        ASSERT_FALSE(st.text.empty());
        // The trimmed range must hit the statement text exactly, with no further trimming on this
        // side.
        auto inner = SQL::trimmedRange(st, text);
        std::size_t a = SQLLexer::byteOffset(text, inner.location),
                    b = SQLLexer::byteOffset(text, inner.end());
        ASSERT_EQ(text.substr(a, b - a), st.text);
        previousEnd = st.range.end();
    }
}

// A plain reading of the splitting rules, tokenizing the whole pending span at every blank line:
// slow, but it checks the one-pass splitter with its caches on random scripts.
namespace reference {

// Wraps the text in a word token only to borrow the lexer's own upper-casing, so keyword
// comparisons fold case as it does. Symbols go through here too.
std::string upper(std::string_view t) { return SQLToken{SQLToken::Kind::word, t}.upper(); }

// Tells whether the pending text can end at a blank line. It looks at the first word for
// constructs that may hold blank lines, then at the last token for signs that more must follow.
// boundary judges the other side, the text after the blank line.
bool endsAtBlankLine(std::string_view span) {
    auto toks = SQLLexer::tokens(span, false);
    // Without any code token nothing is left open; emit later decides whether the piece is kept.
    if (toks.empty()) return true;
    std::string first = upper(toks[0].text);
    // Block bodies hold blank lines of their own, so only a delimiter or the end of the text
    // closes them.
    if (first == "BEGIN" || first == "DECLARE") return false;
    // The routine keyword may stand behind options: in CREATE DEFINER=x FUNCTION f() it is the
    // token at index 4. Looking at the first six tokens finds it without taking a later use of
    // such a word for a routine.
    if (first == "CREATE")
        for (std::size_t k = 0; k < toks.size() && k < 6; ++k) {
            std::string u = upper(toks[k].text);
            if (u == "PROCEDURE" || u == "FUNCTION" || u == "TRIGGER" || u == "EVENT") return false;
        }
    // A WITH is complete only once its main verb appears outside parentheses. In "WITH x AS
    // (SELECT 1)" the SELECT sits at depth 1 and doesn't count, so a blank line there doesn't
    // split; after "SELECT * FROM x" it does.
    if (first == "WITH") {
        int depth = 0;
        bool verb = false;
        for (std::size_t k = 1; k < toks.size() && !verb; ++k) {
            std::string u = upper(toks[k].text);
            if (toks[k].kind == SQLToken::Kind::symbol && u == "(") ++depth;
            if (toks[k].kind == SQLToken::Kind::symbol && u == ")") --depth;
            if (depth == 0 && (u == "SELECT" || u == "INSERT" || u == "UPDATE" || u == "DELETE" ||
                               u == "REPLACE" || u == "TABLE" || u == "VALUES"))
                verb = true;
        }
        if (!verb) return false;
    }
    // Words and symbols that can't end a statement here. "WHERE a =" before a blank line ends in
    // "=", so the next line still belongs to it, even when it starts with SELECT.
    static const std::set<std::string> cont{
        "UNION", "INTERSECT", "EXCEPT", "ALL",    "DISTINCT", "AND",     "OR",   "NOT",  "XOR",   "AS",
        "ON",    "BY",        "IN",     "IS",     "LIKE",     "BETWEEN", "JOIN", "FROM", "WHERE", "HAVING",
        "SET",   "VALUES",    "INTO",   "SELECT", "WHEN",     "THEN",    "ELSE", "CASE", "OVER",  "PARTITION",
        ",",     "(",         "=",      "<",      ">",        "+",       "-",    "*",    "/",     "%"};
    return !cont.count(upper(toks.back().text)) && toks.back().text != "|" && toks.back().text != "&";
}

// Takes the index of a line feed and returns where the next statement's line starts, or nothing if
// no blank line follows or the text after it doesn't look like a new statement. For "SELECT
// 1\n\nSELECT 2" and i = 8, the second line feed at 9 makes the line blank, lineStart becomes 10,
// and SELECT is a starter, so the result is 10.
std::optional<std::size_t> boundary(std::string_view s, std::size_t i) {
    std::size_t k = i + 1, lineStart = 0;
    bool passed = false;
    for (;;) {
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r')) ++k;
        // Each further blank line moves lineStart on, so a run of them counts as one boundary,
        // placed after the last.
        if (k < s.size() && s[k] == '\n') {
            passed = true;
            lineStart = ++k;
            continue;
        }
        break;
    }
    if (!passed) return std::nullopt;
    // From here k only looks ahead for the first code. The result stays lineStart, so comments
    // before the starter go with the next statement, as in "-- next\nSELECT 2".
    k = lineStart;
    // The extra test of s[k] is needed because strchr also finds the terminating zero: a NUL byte
    // in the script would otherwise pass as white space.
    for (;;) {
        while (k < s.size() && std::strchr(" \t\r\n", s[k]) && s[k]) ++k;
        if (k < s.size() && (s[k] == '#' || (s[k] == '-' && k + 1 < s.size() && s[k + 1] == '-'))) {
            while (k < s.size() && s[k] != '\n') ++k;
            // Only comments remain. Splitting here closes the statement before them, and emit
            // drops the comment-only rest.
            if (k >= s.size()) return lineStart;
            continue;
        }
        if (k + 1 < s.size() && s[k] == '/' && s[k + 1] == '*') {
            // An executable comment is code, so it starts a statement by itself.
            if (s.substr(k).starts_with("/*!") || s.substr(k).starts_with("/*M!")) return lineStart;
            std::size_t e = s.find("*/", k + 2);
            if (e == std::string_view::npos) return lineStart;
            k = e + 2;
            continue;
        }
        break;
    }
    // An opening parenthesis may begin a query such as "(SELECT 2)", so it counts as a starter.
    if (k >= s.size() || s[k] == '(') return lineStart;
    // Collects the whole run of ASCII letters and underscores in upper case, so a longer word that
    // merely begins with a keyword isn't taken for it.
    std::string w;
    while (k < s.size() && (std::isalpha(static_cast<unsigned char>(s[k])) || s[k] == '_') &&
           static_cast<unsigned char>(s[k]) < 128)
        w += static_cast<char>(std::toupper(static_cast<unsigned char>(s[k++])));
    static const std::set<std::string> starters{
        "SELECT",  "WITH",      "INSERT",     "UPDATE",  "DELETE", "REPLACE",  "CREATE",
        "ALTER",   "DROP",      "TRUNCATE",   "RENAME",  "SHOW",   "DESCRIBE", "DESC",
        "EXPLAIN", "USE",       "SET",        "CALL",    "GRANT",  "REVOKE",   "OPTIMIZE",
        "ANALYZE", "CHECK",     "REPAIR",     "LOCK",    "UNLOCK", "START",    "BEGIN",
        "COMMIT",  "ROLLBACK",  "SAVEPOINT",  "RELEASE", "KILL",   "FLUSH",    "LOAD",
        "PREPARE", "EXECUTE",   "DEALLOCATE", "TABLE",   "VALUES", "DO",       "HANDLER",
        "INSTALL", "UNINSTALL", "PURGE",      "RESET",   "CHANGE", "STOP",     "HELP"};
    if (!w.empty() && starters.count(w)) return lineStart;
    return std::nullopt;
}

// Walks the script once by byte. start marks the pending statement, i the reading position, delim
// the delimiter in force and depth the open parentheses. Quotes and comments are skipped first, so
// nothing inside them can split.
std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    std::string delim = ";";
    std::size_t start = 0, i = 0, n = s.size();
    int depth = 0;
    // Closes the pending span at end. Pieces made only of white space and plain comments are
    // dropped, while an executable comment counts as code although the lexer may class it as
    // trivia.
    auto emit = [&](std::size_t end) {
        auto piece = SQL::trimmed(s.substr(start, end - start));
        bool code = false;
        for (const auto& t : SQLLexer::tokens(piece, true))
            code = code || !t.isTrivia() || t.text.starts_with("/*!") || t.text.starts_with("/*M!");
        if (!piece.empty() && code) out.emplace_back(piece);
    };
    while (i < n) {
        char c = s[i];
        // The first token from here is the whole quoted text, so its size is the distance to skip.
        // An unterminated quote runs to the end, and "SELECT 'a; SELECT 2" stays one statement.
        if (c == '\'' || c == '"' || c == '`') {
            auto t = SQLLexer::tokens(s.substr(i), true);
            i += t[0].text.size();
            continue;
        }
        // Stops on the line feed without consuming it, so a blank line after a comment is still
        // seen below.
        if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-')) {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // An executable comment ends where the tokenizer ends it.
            if (s.substr(i).starts_with("/*!") || s.substr(i).starts_with("/*M!")) {
                i += SQLLexer::tokens(s.substr(i), true)[0].text.size();
                continue;
            }
            std::size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? n : e + 2;
            continue;
        }
        if (c == 'D' || c == 'd') {
            // DELIMITER is a command only at the start of a line, with nothing but spaces or tabs
            // before it. In "SELECT 1 DELIMITER $$" the walk back meets "1", so the word is
            // ordinary text.
            std::size_t b = i;
            while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
            bool lineStart = b == 0 || s[b - 1] == '\n';
            std::string nine;
            for (std::size_t k = i; k < n && k < i + 9; ++k) nine += static_cast<char>(std::tolower(s[k]));
            // A space or tab must follow the word. "DELIMITER" at the very end of the text
            // therefore stays a statement of its own.
            if (lineStart && nine == "delimiter" && i + 9 < n && (s[i + 9] == ' ' || s[i + 9] == '\t')) {
                std::size_t k = i + 9;
                while (k < n && (s[k] == ' ' || s[k] == '\t')) ++k;
                std::size_t r = k;
                while (k < n && s[k] != ' ' && s[k] != '\n' && s[k] != '\r') ++k;
                // With only blanks after the word there is no new delimiter, and the line is read
                // on as text.
                if (k > r) {
                    // Text still pending before the command becomes a statement, even without a
                    // delimiter. The command line itself is never part of one, because start moves
                    // past it.
                    emit(i);
                    delim = std::string(s.substr(r, k - r));
                    while (k < n && s[k] != '\n') ++k;
                    start = i = k;
                    continue;
                }
            }
        }
        if (c == '(') ++depth;
        // Stops at zero, so a stray closing parenthesis can't push depth below it and switch off
        // blank-line splitting for what follows.
        if (c == ')') depth = std::max(0, depth - 1);
        // Blank lines split only outside parentheses and under the plain ";". Another delimiter
        // signals a script that marks its own ends, such as a routine body.
        if (c == '\n' && depth == 0 && delim == ";") {
            auto p = boundary(s, i);
            // Both sides must agree: the text after the gap starts a statement and the text before
            // it can end.
            if (p && endsAtBlankLine(s.substr(start, i - start))) {
                emit(i);
                // start stays at the line feed while i jumps to the new line, so the gap and its
                // comments fall into the next span. Trimming removes the white space and keeps the
                // comments.
                start = i;
                i = *p;
                continue;
            }
        }
        if (s.substr(i, delim.size()) == delim && i + delim.size() <= n) {
            emit(i);
            i += delim.size();
            start = i;
            // A delimiter splits even inside parentheses, so "SELECT (1; SELECT 2" gives two
            // pieces. Without the reset, the unclosed parenthesis would block every later
            // blank-line split.
            depth = 0;
            continue;
        }
        ++i;
    }
    // The last statement needs no delimiter; an empty or comment-only tail is dropped in emit.
    emit(n);
    return out;
}

}  // namespace reference

struct SplitCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

// Each row is checked twice, for its statement texts and for the ranges behind them. Rows with an
// empty expectation matter too: comments alone and stray delimiters must give no statement.
TEST(SQLSplit, StatementsTable) {
    const SplitCase cases[] = {
        {"semicolons", "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"trailing text without semicolon", "SELECT 1;\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"semicolon in quotes and comments",
         "SELECT ';', \";\", `;` -- ;\n# ;\n/* ; */ FROM t",
         {"SELECT ';', \";\", `;` -- ;\n# ;\n/* ; */ FROM t"}},
        {"semicolon inside parentheses splits", "SELECT (1; SELECT 2", {"SELECT (1", "SELECT 2"}},
        {"blank line between complete statements", "SELECT 1\n\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"blank line of spaces and tabs", "SELECT 1\n \t\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"blank line with CRLF", "SELECT 1\r\n\r\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"several blank lines", "SELECT 1\n\n\n\n  \n\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"continuer keeps going",
         "SELECT * FROM t WHERE a =\n\nSELECT 2",
         {"SELECT * FROM t WHERE a =\n\nSELECT 2"}},
        {"AND keeps going",
         "SELECT 1 FROM t WHERE a AND\n\nSELECT 2",
         {"SELECT 1 FROM t WHERE a AND\n\nSELECT 2"}},
        {"trailing || keeps going", "SELECT a ||\n\nSELECT 2", {"SELECT a ||\n\nSELECT 2"}},
        {"trailing && keeps going", "SELECT a &&\n\nSELECT 2", {"SELECT a &&\n\nSELECT 2"}},
        {"blank line inside parentheses", "SELECT (1\n\nSELECT 2)", {"SELECT (1\n\nSELECT 2)"}},
        {"next line is no statement starter", "SELECT a\n\nb FROM t", {"SELECT a\n\nb FROM t"}},
        {"next line opens a parenthesis", "SELECT 1\n\n(SELECT 2)", {"SELECT 1", "(SELECT 2)"}},
        {"comment before the starter", "SELECT 1\n\n-- next\nSELECT 2", {"SELECT 1", "-- next\nSELECT 2"}},
        {"comment to the end", "SELECT 1\n\n-- only a note", {"SELECT 1"}},
        {"procedure body", "CREATE PROCEDURE p()\n\nSELECT 1", {"CREATE PROCEDURE p()\n\nSELECT 1"}},
        {"function body",
         "CREATE DEFINER=x FUNCTION f()\n\nSELECT 1",
         {"CREATE DEFINER=x FUNCTION f()\n\nSELECT 1"}},
        {"trigger and event",
         "create trigger t\n\nselect 1;CREATE EVENT e\n\nSELECT 1",
         {"create trigger t\n\nselect 1", "CREATE EVENT e\n\nSELECT 1"}},
        {"begin block", "BEGIN\n\nSELECT 1", {"BEGIN\n\nSELECT 1"}},
        {"declare", "DECLARE x INT\n\nSET x = 1", {"DECLARE x INT\n\nSET x = 1"}},
        {"with before its verb",
         "WITH x AS (SELECT 1)\n\nSELECT * FROM x\n\nSELECT 2",
         {"WITH x AS (SELECT 1)\n\nSELECT * FROM x", "SELECT 2"}},
        {"delimiter block with routine body",
         "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n\n  SELECT 2;\nEND$$\nDELIMITER ;\nSELECT "
         "3;",
         {"CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n\n  SELECT 2;\nEND", "SELECT 3"}},
        {"lower-case delimiter", "delimiter //\nSELECT 1; SELECT 2//\n", {"SELECT 1; SELECT 2"}},
        {"blank lines don't split under another delimiter",
         "DELIMITER //\nSELECT 1\n\nSELECT 2//",
         {"SELECT 1\n\nSELECT 2"}},
        {"delimiter without argument is text", "DELIMITER   \nSELECT 1", {"DELIMITER   \nSELECT 1"}},
        {"delimiter at the end is text", "SELECT 1;\nDELIMITER", {"SELECT 1", "DELIMITER"}},
        {"indented delimiter line", "  DELIMITER ;;\nSELECT 1;;", {"SELECT 1"}},
        {"delimiter line after text on the line is text", "SELECT 1 DELIMITER $$", {"SELECT 1 DELIMITER $$"}},
        {"comments only", "-- a\n/* b */\n# c\n", {}},
        {"executable comment after a blank line",
         "SELECT 1\n\n/*!40101 SET x=1 */;",
         {"SELECT 1", "/*!40101 SET x=1 */"}},
        {"executable comment holding */ in a string",
         "SELECT 1 /*! , '*/;' */; SELECT 2",
         {"SELECT 1 /*! , '*/;' */", "SELECT 2"}},
        {"executable comments are statements",
         "/*!40101 SET NAMES utf8 */;\n/*M!100100 SET x=1 */;/* plain */;",
         {"/*!40101 SET NAMES utf8 */", "/*M!100100 SET x=1 */"}},
        {"stray delimiters", ";;; ;\n;", {}},
        {"empty", "", {}},
        {"unterminated string swallows the rest", "SELECT 'a; SELECT 2", {"SELECT 'a; SELECT 2"}},
        {"non-BMP text", "SELECT '😀';SELECT 2", {"SELECT '😀'", "SELECT 2"}},
        {"unicode white space trimmed", "\u00a0SELECT 1\u3000;", {"SELECT 1"}},
    };
    for (const auto& c : cases) {
        auto got = SQL::split(c.input);
        std::vector<std::string> texts;
        for (const auto& st : got) texts.push_back(st.text);
        // EXPECT rather than ASSERT, so one failing row doesn't hide the rest; the name says which
        // row failed.
        EXPECT_EQ(texts, c.expected) << c.name;
        expectRangesMapBack(c.input, got);
    }
}

TEST(SQLSplit, RangesAreExactSpans) {
    auto got = SQL::split("SELECT 1; SELECT 2;");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].range, (SQL::Range{0, 8}));
    // The semicolon at 8 is in neither range. The second starts at 9 with the space, hence length
    // 9, while its trimmed range is {10, 8}.
    EXPECT_EQ(got[1].range, (SQL::Range{9, 9}));
    EXPECT_EQ(SQL::trimmedRange(got[1], "SELECT 1; SELECT 2;"), (SQL::Range{10, 8}));

    auto blank = SQL::split("SELECT 1\n\nSELECT 2");
    ASSERT_EQ(blank.size(), 2u);
    EXPECT_EQ(blank[0].range, (SQL::Range{0, 8}));
    // The blank-line gap belongs to the second statement: two line feeds and eight characters from
    // offset 8.
    EXPECT_EQ(blank[1].range, (SQL::Range{8, 10}));

    auto delim = SQL::split("DELIMITER $$\nSELECT 1$$\nDELIMITER ;\n");
    ASSERT_EQ(delim.size(), 1u);
    // "DELIMITER $$" takes units 0 to 11, so the range starts at the line feed at 12 and covers it
    // together with "SELECT 1".
    EXPECT_EQ(delim[0].range, (SQL::Range{12, 9}));

    auto emoji = SQL::split("SELECT '😀'; SELECT 2");
    ASSERT_EQ(emoji.size(), 2u);
    // The emoji counts as 2 units, which puts the semicolon at 11 and the next range at 12.
    // Counted in bytes, the start would be 14.
    EXPECT_EQ(emoji[1].range, (SQL::Range{12, 9}));
}

// A cursor on the delimiter still belongs to the statement before it, one right after it to the
// next. Past the last statement, in a comment or beyond the text, the nearest earlier statement
// answers; with no statement at all there is no result.
TEST(SQLSplit, StatementAtCursor) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t cursor;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"on the semicolon", "SELECT 1;SELECT 2", 8, "SELECT 1"},
        {"after the semicolon", "SELECT 1;SELECT 2", 9, "SELECT 2"},
        {"start of text", "SELECT 1;SELECT 2", 0, "SELECT 1"},
        {"beyond the end", "SELECT 1;SELECT 2", 100, "SELECT 2"},
        {"in trailing comment", "SELECT 1; -- x", 13, "SELECT 1"},
        {"no statement", "-- nothing", 3, std::nullopt},
        {"empty", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = SQL::statement(c.cursor, c.text);
        std::optional<std::string> text;
        if (got) text = got->text;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// No time is measured here: the sizes are chosen so that rescanning the rest at each line feed
// would make the run visibly slow.
TEST(SQLSplit, LongInputsStayLinear) {
    // Thousands of blank lines inside a compound body, and a long WITH: each is examined once.
    std::string body = "BEGIN\n";
    // Every round puts a starter after blank lines, so each gap is a candidate that is refused
    // only because the statement begins with BEGIN.
    for (int k = 0; k < 20000; ++k) body += "\n\n\n\nSELECT 1\n";
    body += "END";
    auto got = SQL::split(body);
    ASSERT_EQ(got.size(), 1u);
    // One long run of line feeds after a continuer. Looking through the rest of the run again from
    // each of them would take quadratic time.
    std::string blanks = "SELECT 1 AND\n" + std::string(200000, '\n') + "SELECT 2";
    EXPECT_EQ(SQL::split(blanks).size(), 1u);
    std::string comments = "SELECT 1 AND\n";
    // The same trap with comments, which must be skipped to find the starter behind them.
    for (int k = 0; k < 20000; ++k) comments += "\n-- c\n";
    comments += "SELECT 2";
    EXPECT_EQ(SQL::split(comments).size(), 1u);
}

TEST(SQLSplit, RandomScriptsMapBack) {
    // Fragments rather than whole statements: lone quotes, half comments, delimiter commands and
    // multi-byte characters meet in orders nobody would write by hand. A repeated entry is simply
    // drawn more often.
    static const char* pieces[] = {"SELECT",
                                   " ",
                                   "\n",
                                   "\n\n",
                                   ";",
                                   "'",
                                   "\"",
                                   "`",
                                   "\\",
                                   "(",
                                   ")",
                                   "--",
                                   "#",
                                   "/*",
                                   "*/",
                                   "DELIMITER",
                                   "DELIMITER $$\n",
                                   "$$",
                                   "delimiter ;\n",
                                   "a",
                                   "1",
                                   "WITH",
                                   "BEGIN",
                                   "CREATE",
                                   "PROCEDURE",
                                   "AND",
                                   "😀",
                                   "é",
                                   "\r",
                                   "\t",
                                   "\u00a0",
                                   "\n\n",
                                   "\n  \n",
                                   "FUNCTION",
                                   "=",
                                   ",",
                                   "DECLARE",
                                   "SET",
                                   "x",
                                   "/* c */",
                                   "-- c\n",
                                   "WHERE",
                                   "||",
                                   "&",
                                   "/*!1 x */",
                                   "/*!",
                                   "/*M!50000"};
    // The fixed seed gives the same scripts on every run, and taking remainders instead of a
    // standard distribution keeps them the same across standard libraries.
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        int len = static_cast<int>(rng() % 30);
        for (int k = 0; k < len; ++k) text += pieces[rng() % std::size(pieces)];
        // Prints the script with any failure, the only way to see which random input caused it.
        SCOPED_TRACE(text);
        auto got = SQL::split(text);
        expectRangesMapBack(text, got);
        std::vector<std::string> texts;
        for (const auto& st : got) texts.push_back(st.text);
        // ASSERT stops at the first script where the two splitters differ.
        ASSERT_EQ(texts, reference::split(text));
    }
}

// The keyword is the first unquoted word in upper case; comments, parentheses, quoted names and
// numbers before it are passed over. CALL counts as returning rows, and INSERT isn't a row write
// in this sense although UPDATE and DELETE are.
TEST(SQLText, LeadingKeywordAndClasses) {
    struct Case {
        const char* name;
        std::string text;
        std::string keyword;
        bool rows, rowWrite;
    };
    const Case cases[] = {
        {"select", "  select 1", "SELECT", true, false},
        {"comment first", "/* x */ -- y\nshow tables", "SHOW", true, false},
        {"parenthesis", "(SELECT 1)", "SELECT", true, false},
        {"quoted first", "`t` update", "UPDATE", false, true},
        {"delete", "DELETE FROM t", "DELETE", false, true},
        {"insert", "insert into t values (1)", "INSERT", false, false},
        {"call", "CALL p()", "CALL", true, false},
        {"nothing", "'x' 1 ;", "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SQL::leadingKeyword(c.text), c.keyword) << c.name;
        EXPECT_EQ(SQL::returnsRows(c.text), c.rows) << c.name;
        EXPECT_EQ(SQL::isRowWrite(c.text), c.rowWrite) << c.name;
    }
}

TEST(SQLText, DefaultLimit) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A limit is added only to a plain SELECT with a FROM. A LIMIT anywhere outside strings, even
    // in a subquery, leaves the text alone, as do UNION, INTO and locking clauses. After a
    // trailing line comment the limit needs its own line, or it would become part of the comment.
    const Case cases[] = {
        {"plain select", "SELECT * FROM t;;", "SELECT * FROM t LIMIT 200"},
        {"trimmed", "\n  select a from t  \n", "select a from t LIMIT 200"},
        {"no from", "select 1", "select 1"},
        {"limit in subquery", "SELECT * FROM (SELECT 1 LIMIT 1) x", "SELECT * FROM (SELECT 1 LIMIT 1) x"},
        {"union", "SELECT 1 FROM a UNION SELECT 2 FROM b", "SELECT 1 FROM a UNION SELECT 2 FROM b"},
        {"into", "SELECT a INTO @x FROM t", "SELECT a INTO @x FROM t"},
        {"show", "SHOW TABLES", "SHOW TABLES"},
        {"keyword in string", "SELECT 'LIMIT' FROM t", "SELECT 'LIMIT' FROM t LIMIT 200"},
        {"for update stays last", "SELECT * FROM t FOR UPDATE", "SELECT * FROM t FOR UPDATE"},
        {"lock in share mode stays last", "SELECT * FROM t LOCK IN SHARE MODE",
         "SELECT * FROM t LOCK IN SHARE MODE"},
        {"trailing line comment", "SELECT * FROM t -- all", "SELECT * FROM t -- all\n LIMIT 200"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQL::applyingDefaultLimit(c.text, 200), c.expected) << c.name;
}

TEST(SQLText, Quoting) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string expected;
    };
    // The default form escapes line breaks, NUL and ctrl-z with a backslash, and doubles quotes.
    // The NUL row passes a length because the literal would otherwise end at the zero byte, and
    // the ctrl-z row is split in two so that "b" isn't read as another hex digit.
    const Case literals[] = {
        {"none", std::nullopt, "NULL"},
        {"empty", "", "''"},
        {"quote", "it's", "'it''s'"},
        {"backslash and line feed", "a\\b\nc", "'a\\\\b\\nc'"},
        {"carriage return", "a\rb", "'a\\rb'"},
        {"nul", std::string("a\0b", 3), "'a\\0b'"},
        {"ctrl-z",
         "a\x1a"
         "b",
         "'a\\Zb'"},
        {"quote then combining accent", "'\u0301", "'''\u0301'"},
        {"double quote and backtick unchanged", "\"`", "'\"`'"},
    };
    for (const auto& c : literals) {
        std::optional<std::string_view> v;
        if (c.value) v = *c.value;
        EXPECT_EQ(SQL::literal(v), c.expected) << c.name;
    }
    // Written for the session's reading of backslashes; alike under both wherever the value allows.
    struct ModeCase {
        const char* name;
        std::string value;
        std::string escapes;
        std::string noEscapes;
    };
    // With an explicit mode, line breaks and ctrl-z stay raw, unlike in the default form. Only
    // backslash and NUL differ between the modes: the value a\'b doubles its backslash under one
    // and keeps it single under the other, while the quote is doubled in both.
    const ModeCase modes[] = {
        {"plain", "abc", "'abc'", "'abc'"},
        {"quote and line breaks as they are", "it's\r\n\x1a", "'it''s\r\n\x1a'", "'it''s\r\n\x1a'"},
        {"backslash", "a\\'b", "'a\\\\''b'", "'a\\''b'"},
        {"nul", std::string("a\0b", 3), "'a\\0b'", std::string("'a\0b'", 5)},
    };
    for (const auto& c : modes) {
        EXPECT_EQ(SQL::literal(c.value, SQL::LiteralMode::backslashEscapes), c.escapes) << c.name;
        EXPECT_EQ(SQL::literal(c.value, SQL::LiteralMode::noBackslashEscapes), c.noEscapes) << c.name;
        // literalReadsAlike must be true exactly when both modes write the same literal, so the
        // expectation is derived from the two columns.
        EXPECT_EQ(SQL::literalReadsAlike(c.value), c.escapes == c.noEscapes) << c.name;
    }
    EXPECT_EQ(SQL::literal(std::nullopt, SQL::LiteralMode::noBackslashEscapes), "NULL");
    // The mode name is found in a comma-separated list in either case, but only as a whole name:
    // one extra letter at its end must not match.
    EXPECT_EQ(SQL::literalMode("STRICT_TRANS_TABLES,no_backslash_escapes"),
              SQL::LiteralMode::noBackslashEscapes);
    EXPECT_EQ(SQL::literalMode("NO_BACKSLASH_ESCAPES"), SQL::LiteralMode::noBackslashEscapes);
    EXPECT_EQ(SQL::literalMode("NO_BACKSLASH_ESCAPESX,ANSI"), SQL::LiteralMode::backslashEscapes);
    EXPECT_EQ(SQL::literalMode(""), SQL::LiteralMode::backslashEscapes);
    EXPECT_EQ(SQL::ident("a`b"), "`a``b`");
    EXPECT_EQ(SQL::ident(""), "``");
    EXPECT_EQ(SQL::ident("select"), "`select`");
    // An empty first part is left out together with its dot. Otherwise each part is quoted by
    // itself, so the backtick in "s`" is doubled inside its own pair.
    EXPECT_EQ(SQL::qualified("", "t"), "`t`");
    EXPECT_EQ(SQL::qualified("s`", "t"), "`s```.`t`");
}

// Inputs fuzzing once found: a DELIMITER whose new delimiter is not valid UTF-8, met again
// inside and beside multi-byte sequences. Every statement must still map back to its text.
TEST(SQLSplit, InvalidUTF8DelimitersMapBack) {
    const std::string dir = std::string(QUARN_SOURCE_DIR) + "/fuzz/corpus/sql_split_fuzz/";
    for (const char* name : {"delimiter-invalid-utf8-1", "delimiter-invalid-utf8-2"}) {
        std::ifstream in(dir + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        // The extra parentheses keep the compiler from reading this line as a function
        // declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(name);
        // Only the mapping is checked here, since no expected texts are given for these inputs.
        expectRangesMapBack(text, SQL::split(text));
    }
    struct Case {
        const char* name;
        std::string input;
    };
    // In these rows the delimiter shares bytes with a character: \x98 is the third byte of the
    // emoji and \xF0 its first. A match can thus cut a character in two, and the UTF-16 ranges
    // must still lead back to the right bytes.
    const Case cases[] = {
        {"delimiter is a continuation byte inside a character",
         "DELIMITER \x98\nSELECT '\xF0\x9F\x98\x80'\x98 SELECT 2"},
        {"delimiter is a lead byte of a character", "DELIMITER \xF0\nSELECT \xF0\x9F\x98\x80\xF0 SELECT 2"},
        {"delimiter ends inside a character", "DELIMITER a\xF0\nSELECT 1a\xF0\x9F\x98\x80 SELECT 2a\xF0"},
        {"delimiter after a cut lead byte", "DELIMITER \xF3\xF3\nSELECT 1\xD4\xF3\xF3\xAA\xAA\xF3\xF3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRangesMapBack(c.input, SQL::split(c.input));
    }
}

}  // namespace
}  // namespace quarn
