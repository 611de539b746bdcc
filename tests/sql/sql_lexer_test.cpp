/*
 * Feeds SQL text to the lexer and compares the tokens that come back with hand-written lists, then
 * checks the position arithmetic behind them. In the table tests, tokens are copied into Tok
 * values and describe turns the actual and expected lists into strings, so a mismatch prints as
 * one readable line. The text is UTF-8 bytes while token locations count UTF-16 units, so an
 * accented letter or an emoji makes the two drift apart. The last test builds random text from
 * awkward fragments and checks general properties instead of fixed answers.
 */
#include "core/sql/sql_lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

using Kind = SQLToken::Kind;

struct Tok {
    Kind kind;
    std::string text;
    // Counted in UTF-16 units, not bytes: in "café x" the x is at 5, although é takes two bytes
    // and puts x at byte 6.
    std::int64_t location;
};

// With trivia set, whitespace and comments are kept as tokens. "SELECT a.b" then gives five tokens
// instead of four, the extra one being the blank at 6.
std::vector<Tok> lex(const std::string& text, bool trivia) {
    std::vector<Tok> out;
    for (const auto& t : SQLLexer::tokens(text, trivia))
        out.push_back({t.kind, std::string(t.text), t.location});
    return out;
}

// Comparing strings spares Tok an equality operator and a printer. "a - b" without trivia becomes
// "word@0[a] symbol@2[-] word@4[b] ", and an empty list becomes an empty string.
std::string describe(const std::vector<Tok>& toks) {
    // Indexed by the integer value of the kind, so the entries must stand in the order in which
    // SQLToken::Kind declares its values. A kind beyond the last entry would read past the array.
    static const char* names[] = {"word",   "quotedIdent", "string",    "number",
                                  "symbol", "comment",     "whitespace"};
    std::string s;
    for (const auto& t : toks)
        s += std::string(names[static_cast<int>(t.kind)]) + "@" + std::to_string(t.location) + "[" + t.text +
             "] ";
    return s;
}

struct LexCase {
    const char* name;
    std::string input;
    bool trivia;
    std::vector<Tok> expected;
};

// Much of the table settles where a number stops. An exponent counts only when digits follow:
// "1e-5" is one number, but "1e+INTO" gives the number "1e", the symbol "+" and the word "INTO".
// After a complete fraction or exponent, letters start a new word, as in "1.5INTO", whereas plain
// digits absorb them, so "12abc" stays one token and still has kind number. A leading full stop is
// a symbol of its own.
TEST(SQLLexer, TokensTable) {
    // Token text keeps its quotes and escapes exactly as written. A string, or a comment opened by
    // a slash and a star, that isn't closed runs to the end of the input as one token, so the
    // semicolon in "'abc ; def" doesn't separate anything.
    const LexCase cases[] = {
        {"empty", "", true, {}},
        {"qualified name",
         "SELECT a.b",
         false,
         {{Kind::word, "SELECT", 0}, {Kind::word, "a", 7}, {Kind::symbol, ".", 8}, {Kind::word, "b", 9}}},
        {"qualified name with trivia",
         "SELECT a.b",
         true,
         {{Kind::word, "SELECT", 0},
          {Kind::whitespace, " ", 6},
          {Kind::word, "a", 7},
          {Kind::symbol, ".", 8},
          {Kind::word, "b", 9}}},
        {"number with exponent", "1.5e10", false, {{Kind::number, "1.5e10", 0}}},
        // Numbers end where the server's number ends; digits running on into letters are one
        // identifier-like token.
        {"signed exponent is one number", "1e-5", false, {{Kind::number, "1e-5", 0}}},
        {"decimal then a word", "1.5INTO", false, {{Kind::number, "1.5", 0}, {Kind::word, "INTO", 3}}},
        {"exponent then a word", "1e5INTO", false, {{Kind::number, "1e5", 0}, {Kind::word, "INTO", 3}}},
        {"fraction then a word",
         ".5FOR",
         false,
         {{Kind::symbol, ".", 0}, {Kind::number, "5", 1}, {Kind::word, "FOR", 2}}},
        {"fraction with exponent then a word",
         ".5e5INTO",
         false,
         {{Kind::symbol, ".", 0}, {Kind::number, "5e5", 1}, {Kind::word, "INTO", 4}}},
        {"trailing full stop", "1.INTO", false, {{Kind::number, "1.", 0}, {Kind::word, "INTO", 2}}},
        {"exponent without digits is a name",
         "1eINTO 1e+5",
         false,
         {{Kind::number, "1eINTO", 0}, {Kind::number, "1e+5", 7}}},
        {"exponent sign without digits",
         "1e+INTO",
         false,
         {{Kind::number, "1e", 0}, {Kind::symbol, "+", 2}, {Kind::word, "INTO", 3}}},
        {"hex run on into letters is a name",
         "0x1FINTO 0x1F",
         false,
         {{Kind::number, "0x1FINTO", 0}, {Kind::number, "0x1F", 9}}},
        {"name then full stop",
         "1abc.def",
         false,
         {{Kind::number, "1abc", 0}, {Kind::symbol, ".", 4}, {Kind::word, "def", 5}}},
        {"second fraction",
         "1.5.5",
         false,
         {{Kind::number, "1.5", 0}, {Kind::symbol, ".", 3}, {Kind::number, "5", 4}}},
        {"exponent ends the number", "1e5e5", false, {{Kind::number, "1e5", 0}, {Kind::word, "e5", 3}}},
        {"leading full stop", ".5", false, {{Kind::symbol, ".", 0}, {Kind::number, "5", 1}}},
        {"digits then letters", "12abc", false, {{Kind::number, "12abc", 0}}},
        {"backslash escaped quote",
         R"('it\'s' x)",
         false,
         {{Kind::string, R"('it\'s')", 0}, {Kind::word, "x", 8}}},
        {"doubled quote", "'it''s'", false, {{Kind::string, "'it''s'", 0}}},
        {"double quoted string", R"("a\"b""c")", false, {{Kind::string, R"("a\"b""c")", 0}}},
        {"backslash in backticks is ordinary",
         "`a\\` b",
         false,
         {{Kind::quotedIdent, "`a\\`", 0}, {Kind::word, "b", 5}}},
        {"doubled backtick", "`a``b`", false, {{Kind::quotedIdent, "`a``b`", 0}}},
        {"unterminated string", "'abc ; def", false, {{Kind::string, "'abc ; def", 0}}},
        {"lone quote at end", "a '", false, {{Kind::word, "a", 0}, {Kind::string, "'", 2}}},
        {"backslash as last unit of a string", "'ab\\", false, {{Kind::string, "'ab\\", 0}}},
        {"dashes without blank", "a--b", true, {{Kind::word, "a", 0}, {Kind::comment, "--b", 1}}},
        {"minus", "a - b", false, {{Kind::word, "a", 0}, {Kind::symbol, "-", 2}, {Kind::word, "b", 4}}},
        {"hash comment keeps its line feed out",
         "# x\ny",
         true,
         {{Kind::comment, "# x", 0}, {Kind::whitespace, "\n", 3}, {Kind::word, "y", 4}}},
        {"block comment not closed by its own slash", "/*/ x", true, {{Kind::comment, "/*/ x", 0}}},
        {"shortest block comment", "/**/x", true, {{Kind::comment, "/**/", 0}, {Kind::word, "x", 4}}},
        {"unterminated block comment", "/* abc", true, {{Kind::comment, "/* abc", 0}}},
        {"comment skipped without trivia",
         "SELECT /* x */ 1",
         false,
         {{Kind::word, "SELECT", 0}, {Kind::number, "1", 15}}},
        {"form feed is a symbol",
         "a\fb",
         true,
         {{Kind::word, "a", 0}, {Kind::symbol, "\f", 1}, {Kind::word, "b", 2}}},
        {"two-unit operators are two symbols",
         "a<=b",
         false,
         {{Kind::word, "a", 0}, {Kind::symbol, "<", 1}, {Kind::symbol, "=", 2}, {Kind::word, "b", 3}}},
        {"accented word", "café x", false, {{Kind::word, "café", 0}, {Kind::word, "x", 5}}},
        {"emoji counts two units", "a😀b c", false, {{Kind::word, "a😀b", 0}, {Kind::word, "c", 5}}},
        {"non-BMP inside a string", "'😀' x", false, {{Kind::string, "'😀'", 0}, {Kind::word, "x", 5}}},
        {"dollar and underscore words", "$a _b", false, {{Kind::word, "$a", 0}, {Kind::word, "_b", 3}}},
        // An executable comment ends at the "*/" the server reaches: not inside its strings, names
        // or plain comments, nor in a line comment.
        {"executable comment skips its strings",
         "/*! '*/' */x",
         true,
         {{Kind::comment, "/*! '*/' */", 0}, {Kind::word, "x", 11}}},
        {"executable comment skips backticks",
         "/*!50000 `*/` */x",
         true,
         {{Kind::comment, "/*!50000 `*/` */", 0}, {Kind::word, "x", 16}}},
        {"executable comment with a nested comment",
         "/*M! /* ' */ */x",
         true,
         {{Kind::comment, "/*M! /* ' */ */", 0}, {Kind::word, "x", 15}}},
        {"executable comment with a line comment",
         "/*! -- */\n*/x",
         true,
         {{Kind::comment, "/*! -- */\n*/", 0}, {Kind::word, "x", 12}}},
        {"lower-case m is a plain comment",
         "/*m! '*/ x",
         true,
         {{Kind::comment, "/*m! '*/", 0}, {Kind::whitespace, " ", 8}, {Kind::word, "x", 9}}},
        {"crlf whitespace",
         "a\r\n\tb",
         true,
         {{Kind::word, "a", 0}, {Kind::whitespace, "\r\n\t", 1}, {Kind::word, "b", 4}}},
    };
    for (const auto& c : cases) {
        auto got = lex(c.input, c.trivia);
        EXPECT_EQ(describe(got), describe(c.expected)) << c.name;
    }
}

// The readings the read-only rules use: a server's quoting modes and its executable comments.
TEST(SQLLexer, ServerReadings) {
    using Reading = SQLLexer::Reading;
    using Server = Reading::Server;
    // A row names just the settings it changes and the others keep their defaults. With ansiQuotes
    // alone, "a\" is a complete name because the backslash is ordinary there, yet 'b\'' still
    // treats its backslash as an escape.
    struct Case {
        const char* name;
        std::string input;
        Reading reading;
        std::vector<Tok> expected;
    };
    // When an executable comment is expanded, its opening and closing marks become comment tokens
    // and the content between them becomes ordinary tokens. The version takes five or six digits:
    // from 1001007 the mark takes 100100 and leaves 7 as a number, while a single 1 is code. A
    // MariaDB reading at version 100000 keeps the whole 50700 comment closed although the number
    // is lower, but opens the same number when it is written with M!.
    const Case cases[] = {
        {"no backslash escapes",
         R"('a\' b)",
         {.backslashEscapes = false},
         {{Kind::string, R"('a\')", 0}, {Kind::word, "b", 5}}},
        {"ansi quotes make names without escapes",
         R"("a\" 'b\'')",
         {.ansiQuotes = true},
         {{Kind::quotedIdent, R"("a\")", 0}, {Kind::string, R"('b\'')", 5}}},
        {"brackets under MSSQL",
         "[a]]b' ] 'c'",
         {.bracketQuotes = true},
         {{Kind::quotedIdent, "[a]]b' ]", 0}, {Kind::string, "'c'", 9}}},
        {"server dashes",
         "1--1 -- x",
         {.serverDashes = true},
         {{Kind::number, "1", 0},
          {Kind::symbol, "-", 1},
          {Kind::symbol, "-", 2},
          {Kind::number, "1", 3},
          {Kind::comment, "-- x", 5}}},
        {"expanded executable comment",
         "/*!50000 a '*/' */ b",
         {.expandExecutable = true},
         {{Kind::comment, "/*!50000", 0},
          {Kind::word, "a", 9},
          {Kind::string, "'*/'", 11},
          {Kind::comment, "*/", 16},
          {Kind::word, "b", 19}}},
        {"a marker inside an executable comment opens nothing",
         "/*! a /*! b */ c */",
         {.expandExecutable = true},
         {{Kind::comment, "/*!", 0},
          {Kind::word, "a", 4},
          {Kind::comment, "/*!", 6},
          {Kind::word, "b", 10},
          {Kind::comment, "*/", 12},
          {Kind::word, "c", 15},
          {Kind::symbol, "*", 17},
          {Kind::symbol, "/", 18}}},
        {"newer version skipped to its first end",
         "/*!99999 '*/ a -- '",
         {.server = Server::mariadb, .version = 100000, .expandExecutable = true},
         {{Kind::comment, "/*!99999 '*/", 0}, {Kind::word, "a", 13}, {Kind::comment, "-- '", 15}}},
        {"skipped comment nests once",
         "/*!99999 /* */ ' */ a",
         {.server = Server::mariadb, .version = 100000, .expandExecutable = true},
         {{Kind::comment, "/*!99999 /* */ ' */", 0}, {Kind::word, "a", 20}}},
        {"mariadb skips mysql 5.7 comments",
         "/*!50700 a */ /*M!50700 b */",
         {.server = Server::mariadb, .version = 100000, .expandExecutable = true},
         {{Kind::comment, "/*!50700 a */", 0},
          {Kind::comment, "/*M!50700", 14},
          {Kind::word, "b", 24},
          {Kind::comment, "*/", 26}}},
        {"six digits make a version",
         "/*!1001007 a */",
         {.server = Server::mariadb, .version = 100100, .expandExecutable = true},
         {{Kind::comment, "/*!100100", 0},
          {Kind::number, "7", 9},
          {Kind::word, "a", 11},
          {Kind::comment, "*/", 13}}},
        {"fewer than five digits are code",
         "/*!1 a */",
         {.server = Server::mariadb, .version = 0, .expandExecutable = true},
         {{Kind::comment, "/*!", 0}, {Kind::number, "1", 3}, {Kind::word, "a", 5}, {Kind::comment, "*/", 7}}},
        {"mysql reads M! as a plain comment",
         "/*M! '*/ a",
         {.server = Server::mysql, .expandExecutable = true},
         {{Kind::comment, "/*M! '*/", 0}, {Kind::word, "a", 9}}},
    };
    for (const auto& c : cases) {
        std::vector<Tok> got;
        SQLLexer::Scanner scanner(c.input, c.reading);
        SQLToken t;
        // The one token object is refilled by each call, so its values are copied out before the
        // next. Whitespace is dropped for short expectations, but comment tokens stay, because
        // they show where an executable comment was opened and closed.
        while (scanner.next(t))
            if (t.kind != Kind::whitespace) got.push_back({t.kind, std::string(t.text), t.location});
        EXPECT_EQ(describe(got), describe(c.expected)) << c.name;
    }
}

// Checks values computed from a token. identifier() removes the outer quotes of a name and turns a
// doubled closing quote into one, so "[a]]b]" gives "a]b". A string token comes back with its
// quotes.
TEST(SQLLexer, DerivedValues) {
    auto toks = SQLLexer::tokens("`a``b` 'x'", false);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[0].identifier(), "a`b");
    EXPECT_EQ(toks[0].length, 6);
    EXPECT_EQ(toks[0].end(), 6);
    EXPECT_EQ(toks[1].identifier(), "'x'");
    // The ANSI reading is needed here: without it the same text would be a string and identifier()
    // would leave its quotes on.
    SQLLexer::Scanner ansi(R"("a""b")", SQLLexer::Reading{.ansiQuotes = true});
    SQLToken quoted;
    ASSERT_TRUE(ansi.next(quoted));
    EXPECT_EQ(quoted.identifier(), "a\"b");
    SQLLexer::Scanner brackets("[a]]b]", SQLLexer::Reading{.bracketQuotes = true});
    ASSERT_TRUE(brackets.next(quoted));
    EXPECT_EQ(quoted.identifier(), "a]b");
    auto emoji = SQLLexer::tokens("😀", false);
    ASSERT_EQ(emoji.size(), 1u);
    EXPECT_EQ(emoji[0].length, 2);
    // The name table in describe shows that symbol isn't the first kind, so this holds through an
    // explicit initial value and not through zeroing.
    EXPECT_EQ(SQLToken{}.kind, Kind::symbol);
    // Upper-casing can lengthen the text, here from six characters to seven, so positions in the
    // result don't match those in the source.
    EXPECT_EQ(SQLLexer::tokens("straße", false)[0].upper(), "STRASSE");
}

TEST(SQLLexer, Utf16Offsets) {
    // The literal is split because a hex escape takes as many hex digits as follow it, and b would
    // be read as part of it.
    const std::string text =
        "a😀é\xff"
        "b";
    // The terms are a, the emoji as a surrogate pair, é, the invalid byte counted as one unit, and
    // b: six units for nine bytes.
    EXPECT_EQ(SQLLexer::utf16Length(text), 1 + 2 + 1 + 1 + 1);
    EXPECT_EQ(SQLLexer::byteOffset(text, 0), 0u);
    EXPECT_EQ(SQLLexer::byteOffset(text, 1), 1u);
    // Three units cover a and the emoji, which take 1 + 4 bytes. One more unit passes é and its
    // two bytes, giving 7 on the next line.
    EXPECT_EQ(SQLLexer::byteOffset(text, 3), 5u);
    EXPECT_EQ(SQLLexer::byteOffset(text, 4), 7u);
    // A position past the end is clamped to the size of the text.
    EXPECT_EQ(SQLLexer::byteOffset(text, 99), text.size());

    // ASCII runs of every length up to past eight bytes, between multi-unit and invalid characters:
    // every character boundary maps back to itself.
    std::string mixed;
    for (int k = 0; k <= 19; ++k) mixed += std::string(static_cast<std::size_t>(k), 'x') + "😀é\xff";
    for (std::size_t b = 0; b <= mixed.size(); ++b) {
        // A prefix cut inside a character has no exact count of units, so the round trip from
        // bytes to units and back is checked at boundaries, including the very end.
        if (!SQLLexer::isCharacterBoundary(mixed, b)) continue;
        const std::string_view prefix(mixed.data(), b);
        EXPECT_EQ(SQLLexer::byteOffset(mixed, SQLLexer::utf16Length(prefix)), b) << b;
    }
}

// With trivia, the tokens tile the text: each starts where the previous ended, in bytes and in units.
void expectTiles(const std::string& text) {
    auto toks = SQLLexer::tokens(text, true);
    std::size_t offset = 0;
    std::int64_t location = 0;
    for (const auto& t : toks) {
        ASSERT_EQ(t.offset, offset);
        ASSERT_EQ(t.location, location);
        // An empty token would still satisfy the position checks, since it moves neither counter,
        // so it has to be ruled out separately.
        ASSERT_FALSE(t.text.empty());
        ASSERT_EQ(t.text, std::string_view(text).substr(t.offset, t.text.size()));
        ASSERT_EQ(t.length, SQLLexer::utf16Length(t.text));
        offset += t.text.size();
        location += t.length;
    }
    // The loop can't notice a missing tail, because it sees just the tokens that exist. The two
    // totals show that the last token reaches the end of the text in both measures.
    ASSERT_EQ(offset, text.size());
    ASSERT_EQ(location, SQLLexer::utf16Length(text));
    // Without trivia the same tokens keep their places.
    std::vector<SQLToken> code;
    // Filtering the full list must give the same result as lexing without trivia, so the flag
    // can't change where tokens are cut.
    for (const auto& t : toks)
        if (!t.isTrivia()) code.push_back(t);
    ASSERT_EQ(code, SQLLexer::tokens(text, false));
}

TEST(SQLLexer, TokensTileRandomText) {
    // The fragments include openers without closers, an invalid byte, a truncated three-byte
    // character, and parts that can join into a versioned comment or a number with an exponent.
    static const char* pieces[] = {"'",        "\"",  "`",    "\\",    "--", "-",  "#", "/*", "*/",
                                   "/",        "*",   "\n",   "\r",    " ",  "\t", "a", "Z9", "_$",
                                   "12",       ".",   "é",    "😀",     "(",  ")",  ";", "\f", "\xff",
                                   "\xe2\x82", "/*!", "/*M!", "50000", "e",  "+",  "0x"};
    // With a fixed seed the generator gives the same sequence on each run and platform. Taking
    // remainders keeps it so, as the results of the standard distributions may differ between
    // libraries.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int len = static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) text += pieces[rng() % std::size(pieces)];
        // Adds the generated text to failures inside expectTiles, whose own messages don't show
        // the whole input.
        SCOPED_TRACE(text);
        expectTiles(text);
    }
}

}  // namespace
}  // namespace quarn
