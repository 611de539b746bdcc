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
    std::int64_t location;
};

std::vector<Tok> lex(const std::string& text, bool trivia) {
    std::vector<Tok> out;
    for (const auto& t : SQLLexer::tokens(text, trivia)) out.push_back({t.kind, std::string(t.text), t.location});
    return out;
}

std::string describe(const std::vector<Tok>& toks) {
    static const char* names[] = {"word", "quotedIdent", "string", "number", "symbol", "comment", "whitespace"};
    std::string s;
    for (const auto& t : toks) s += std::string(names[static_cast<int>(t.kind)]) + "@" + std::to_string(t.location) + "[" + t.text + "] ";
    return s;
}

struct LexCase {
    const char* name;
    std::string input;
    bool trivia;
    std::vector<Tok> expected;
};

TEST(SQLLexer, TokensTable) {
    const LexCase cases[] = {
        {"empty", "", true, {}},
        {"qualified name", "SELECT a.b", false,
         {{Kind::word, "SELECT", 0}, {Kind::word, "a", 7}, {Kind::symbol, ".", 8}, {Kind::word, "b", 9}}},
        {"qualified name with trivia", "SELECT a.b", true,
         {{Kind::word, "SELECT", 0}, {Kind::whitespace, " ", 6}, {Kind::word, "a", 7}, {Kind::symbol, ".", 8},
          {Kind::word, "b", 9}}},
        {"number with exponent", "1.5e10", false, {{Kind::number, "1.5e10", 0}}},
        {"exponent sign splits", "1e-5", false,
         {{Kind::number, "1e", 0}, {Kind::symbol, "-", 2}, {Kind::number, "5", 3}}},
        {"leading full stop", ".5", false, {{Kind::symbol, ".", 0}, {Kind::number, "5", 1}}},
        {"digits then letters", "12abc", false, {{Kind::number, "12abc", 0}}},
        {"backslash escaped quote", R"('it\'s' x)", false, {{Kind::string, R"('it\'s')", 0}, {Kind::word, "x", 8}}},
        {"doubled quote", "'it''s'", false, {{Kind::string, "'it''s'", 0}}},
        {"double quoted string", R"("a\"b""c")", false, {{Kind::string, R"("a\"b""c")", 0}}},
        {"backslash in backticks is ordinary", "`a\\` b", false,
         {{Kind::quotedIdent, "`a\\`", 0}, {Kind::word, "b", 5}}},
        {"doubled backtick", "`a``b`", false, {{Kind::quotedIdent, "`a``b`", 0}}},
        {"unterminated string", "'abc ; def", false, {{Kind::string, "'abc ; def", 0}}},
        {"lone quote at end", "a '", false, {{Kind::word, "a", 0}, {Kind::string, "'", 2}}},
        {"backslash as last unit of a string", "'ab\\", false, {{Kind::string, "'ab\\", 0}}},
        {"dashes without blank", "a--b", true, {{Kind::word, "a", 0}, {Kind::comment, "--b", 1}}},
        {"minus", "a - b", false, {{Kind::word, "a", 0}, {Kind::symbol, "-", 2}, {Kind::word, "b", 4}}},
        {"hash comment keeps its line feed out", "# x\ny", true,
         {{Kind::comment, "# x", 0}, {Kind::whitespace, "\n", 3}, {Kind::word, "y", 4}}},
        {"block comment not closed by its own slash", "/*/ x", true, {{Kind::comment, "/*/ x", 0}}},
        {"shortest block comment", "/**/x", true, {{Kind::comment, "/**/", 0}, {Kind::word, "x", 4}}},
        {"unterminated block comment", "/* abc", true, {{Kind::comment, "/* abc", 0}}},
        {"comment skipped without trivia", "SELECT /* x */ 1", false,
         {{Kind::word, "SELECT", 0}, {Kind::number, "1", 15}}},
        {"form feed is a symbol", "a\fb", true, {{Kind::word, "a", 0}, {Kind::symbol, "\f", 1}, {Kind::word, "b", 2}}},
        {"two-unit operators are two symbols", "a<=b", false,
         {{Kind::word, "a", 0}, {Kind::symbol, "<", 1}, {Kind::symbol, "=", 2}, {Kind::word, "b", 3}}},
        {"accented word", "café x", false, {{Kind::word, "café", 0}, {Kind::word, "x", 5}}},
        {"emoji counts two units", "a😀b c", false, {{Kind::word, "a😀b", 0}, {Kind::word, "c", 5}}},
        {"non-BMP inside a string", "'😀' x", false, {{Kind::string, "'😀'", 0}, {Kind::word, "x", 5}}},
        {"dollar and underscore words", "$a _b", false, {{Kind::word, "$a", 0}, {Kind::word, "_b", 3}}},
        {"crlf whitespace", "a\r\n\tb", true,
         {{Kind::word, "a", 0}, {Kind::whitespace, "\r\n\t", 1}, {Kind::word, "b", 4}}},
    };
    for (const auto& c : cases) {
        auto got = lex(c.input, c.trivia);
        EXPECT_EQ(describe(got), describe(c.expected)) << c.name;
    }
}

TEST(SQLLexer, DerivedValues) {
    auto toks = SQLLexer::tokens("`a``b` 'x'", false);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[0].identifier(), "a`b");
    EXPECT_EQ(toks[0].length, 6);
    EXPECT_EQ(toks[0].end(), 6);
    EXPECT_EQ(toks[1].identifier(), "'x'");
    auto emoji = SQLLexer::tokens("😀", false);
    ASSERT_EQ(emoji.size(), 1u);
    EXPECT_EQ(emoji[0].length, 2);
    EXPECT_EQ(SQLToken{}.kind, Kind::symbol);
    EXPECT_EQ(SQLLexer::tokens("straße", false)[0].upper(), "STRASSE");
}

TEST(SQLLexer, Utf16Offsets) {
    const std::string text = "a😀é\xff" "b";
    EXPECT_EQ(SQLLexer::utf16Length(text), 1 + 2 + 1 + 1 + 1);
    EXPECT_EQ(SQLLexer::byteOffset(text, 0), 0u);
    EXPECT_EQ(SQLLexer::byteOffset(text, 1), 1u);
    EXPECT_EQ(SQLLexer::byteOffset(text, 3), 5u);
    EXPECT_EQ(SQLLexer::byteOffset(text, 4), 7u);
    EXPECT_EQ(SQLLexer::byteOffset(text, 99), text.size());
}

// With trivia, the tokens tile the text: each starts where the previous ended, in bytes and in units.
void expectTiles(const std::string& text) {
    auto toks = SQLLexer::tokens(text, true);
    std::size_t offset = 0;
    std::int64_t location = 0;
    for (const auto& t : toks) {
        ASSERT_EQ(t.offset, offset);
        ASSERT_EQ(t.location, location);
        ASSERT_FALSE(t.text.empty());
        ASSERT_EQ(t.text, std::string_view(text).substr(t.offset, t.text.size()));
        ASSERT_EQ(t.length, SQLLexer::utf16Length(t.text));
        offset += t.text.size();
        location += t.length;
    }
    ASSERT_EQ(offset, text.size());
    ASSERT_EQ(location, SQLLexer::utf16Length(text));
    // Without trivia the same tokens keep their places.
    std::vector<SQLToken> code;
    for (const auto& t : toks)
        if (!t.isTrivia()) code.push_back(t);
    ASSERT_EQ(code, SQLLexer::tokens(text, false));
}

TEST(SQLLexer, TokensTileRandomText) {
    static const char* pieces[] = {"'", "\"", "`", "\\", "--", "-", "#", "/*", "*/", "/", "*", "\n", "\r", " ",
                                   "\t", "a", "Z9", "_$", "12", ".", "é", "😀", "(", ")", ";", "\f", "\xff", "\xe2\x82"};
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int len = static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) text += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(text);
        expectTiles(text);
    }
}

}  // namespace
}  // namespace quarn
