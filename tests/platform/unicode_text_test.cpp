/*
 * Checks the Unicode helpers with tables of UTF-8 strings: case mapping and caseless comparison,
 * grapheme clusters, white space and digits, and regular expressions. The cases favour text where
 * bytes, code points and visible characters differ in number, since code that works byte by byte
 * passes on ASCII alone. Ill-formed bytes recur throughout: most helpers treat one as U+FFFD,
 * while trimming and a replacement without a match keep it as it was.
 */
#include "platform/unicode_text.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarn::platform {
namespace {

TEST(UnicodeText, CaseMappingsAreLocaleIndependent) {
    struct Case {
        const char* name;
        std::string input, lower, upper, folded;
    };
    // Lower-casing and folding are different operations. A sigma at the end of a word lower-cases
    // to ς but folds to σ, and ß stays as it is in lower case but folds to ss. Folded text is
    // therefore for comparing, not for showing.
    const Case cases[] = {
        {"ASCII", "MixEd 42", "mixed 42", "MIXED 42", "mixed 42"},
        {"sharp s grows when upper-cased", "straße", "straße", "STRASSE", "strasse"},
        {"dotted capital I stays root", "İI", "i\u0307i", "İI", "i\u0307i"},
        {"Greek final sigma", "ΟΔΟΣ", "οδος", "ΟΔΟΣ", "οδοσ"},
        {"bad bytes become U+FFFD", "A\xFFz", "a\uFFFDz", "A\uFFFDZ", "a\uFFFDz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercased(c.input), c.lower) << c.name;
        EXPECT_EQ(uppercased(c.input), c.upper) << c.name;
        EXPECT_EQ(caseFolded(c.input), c.folded) << c.name;
    }
}

TEST(UnicodeText, SearchAndCompareIgnoringCase) {
    EXPECT_TRUE(containsIgnoringCase("Lost connection to MySQL", "CONNECTION TO"));
    // Both sides fold to "strasse", so the match works although the two strings differ in length.
    EXPECT_TRUE(containsIgnoringCase("STRASSE", "straße"));
    // An empty needle is found in any text, as with std::string::find.
    EXPECT_TRUE(containsIgnoringCase("anything", ""));
    EXPECT_FALSE(containsIgnoringCase("", "x"));
    EXPECT_FALSE(containsIgnoringCase("connect", "connection"));
    EXPECT_EQ(compareIgnoringCase("Straße", "STRASSE"), 0);
    EXPECT_LT(compareIgnoringCase("apple", "Banana"), 0);
    EXPECT_GT(compareIgnoringCase("b", "A"), 0);
}

TEST(UnicodeText, EqualsIgnoringCase) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    } cases[] = {
        {"same", "orders", "orders", true},
        {"ASCII case", "Orders", "oRDERS", true},
        {"ASCII differs", "orders", "order", false},
        {"punctuation is not folded", "a_b", "a-b", false},
        {"accented capitals", "ÉTÉ", "été", true},
        {"sharp s folds to ss", "Straße", "STRASSE", true},
        {"Kelvin sign folds to k", "\u212A", "k", true},
        {"Greek final sigma", "ΣΑΣ", "σας", true},
        {"empty", "", "", true},
        {"empty and not", "", "a", false},
        {"ill-formed bytes compare as replacement", "a\xFF", "A\xFF", true},
    };
    for (auto& c : cases) {
        // Both argument orders are tried, as the result must not depend on which side holds the
        // longer or the non-ASCII form.
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.name;
        EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.name;
    }
}

TEST(UnicodeText, GraphemeClusters) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t count;
        // Bytes taken by the first two clusters, or by the whole text when it has fewer.
        std::size_t firstTwoBytes;
    };
    // An e with U+0301 takes 1 + 2 = 3 bytes, so two of them end at byte 6. The flag is two 4-byte
    // code points, and with "!" the prefix is 9. The family is three 4-byte emoji and two 3-byte
    // joiners, 18 bytes in one cluster.
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"ASCII", "abc", 3, 2},
        {"combining accent is one", "e\u0301e\u0301x", 3, 6},
        {"flag pair is one", "\U0001F1EB\U0001F1F7!", 2, 9},
        {"family emoji is one", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, 18},
        {"CR LF is one", "a\r\nb", 3, 3},
        {"CR alone and LF CR are not", "a\rb\n\rc\r", 7, 2},
        {"bad byte counts alone",
         "a\xFF"
         "b",
         3, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.input), c.count) << c.name;
        auto prefix = graphemePrefix(c.input, 2);
        // The total covers the whole text and not just the prefix, so a caller learns from one
        // call whether anything was cut off.
        EXPECT_EQ(prefix.total, c.count) << c.name;
        EXPECT_EQ(prefix.bytes, c.firstTwoBytes) << c.name;
    }
    EXPECT_EQ(graphemePrefix("abc", 0).bytes, 0u);
    EXPECT_EQ(graphemePrefix("abc", 3).bytes, 3u);
}

TEST(UnicodeText, WhiteSpaceDigitsAndLetters) {
    EXPECT_EQ(trimmedWhiteSpace(" \t\u00A0\u2028 x y\u3000\r\n\u0085"), "x y");
    EXPECT_EQ(trimmedWhiteSpace("\u200Bx"), "\u200Bx") << "a zero-width space is not white space";
    EXPECT_EQ(trimmedWhiteSpace("   "), "");
    EXPECT_EQ(trimmedWhiteSpace("\xFF "), "\xFF") << "a bad byte stops the trim";
    for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2029', U'\u3000', U'\u0085'})
        EXPECT_TRUE(isWhiteSpace(c));
    // 0x110000 is one past the last code point; such a value gets the answer false rather than an
    // error.
    for (char32_t c : {U'x', U'\u200B', U'\u00AD', char32_t(0x110000)}) EXPECT_FALSE(isWhiteSpace(c));
    for (char32_t c : {U'a', U'Ж', U'٣', U'\u0301', U'日'}) EXPECT_TRUE(isAlphanumeric(c));
    for (char32_t c : {U'-', U' ', U'_', U'€', char32_t(0x110000)}) EXPECT_FALSE(isAlphanumeric(c));

    EXPECT_EQ(decimalValue("042", 999), 42);
    EXPECT_EQ(decimalValue("٤٢", 999), 42) << "Arabic-Indic digits";
    // An empty string gives 0, while a value above the limit or a stray letter gives no value;
    // callers that need a digit must check for empty text themselves.
    EXPECT_EQ(decimalValue("", 999), 0);
    EXPECT_EQ(decimalValue("1000", 999), std::nullopt);
    EXPECT_EQ(decimalValue("4a", 999), std::nullopt);
    EXPECT_EQ(decimalValue("9223372036854775807", INT64_MAX), INT64_MAX);
    // One more than INT64_MAX must be refused before the sum overflows, even though the limit is
    // the largest the type can hold.
    EXPECT_EQ(decimalValue("9223372036854775808", INT64_MAX), std::nullopt);

    EXPECT_EQ(groupedInteger(7), "7");
    std::string digits;
    // The separator depends on the locale and may take several bytes, so the test keeps the digits
    // and ignores what lies between them.
    for (char c : groupedInteger(1234567))
        if (c >= '0' && c <= '9') digits += c;
    EXPECT_EQ(digits, "1234567") << "only separators come between the digits";

    EXPECT_EQ(codePoints("aé\xFF"), std::u32string(U"aé\uFFFD"));
    EXPECT_EQ(utf8(U"aé日"), "aé日");
}

TEST(UnicodeText, RegularExpressions) {
    EXPECT_FALSE(Regex::compile("(unclosed"));
    auto r = Regex::compile("(\\d+)% \\(([^)]*)\\)(x)?");
    ASSERT_TRUE(r);
    auto m = r->find("at 42% (12 rows) then more");
    ASSERT_TRUE(m);
    // Group 0 is the whole match, followed by the three groups of the pattern. The optional third
    // still has its place, with no value, so the indexes do not shift.
    ASSERT_EQ(m->groups.size(), 4u);
    EXPECT_EQ(m->groups[0], "42% (12 rows)");
    EXPECT_EQ(m->groups[1], "42");
    EXPECT_EQ(m->groups[2], "12 rows");
    EXPECT_EQ(m->groups[3], std::nullopt) << "a group that took no part";
    EXPECT_EQ(m->after, " then more");
    // find() may skip ahead to the match, but here "at " comes first, so an anchored match fails.
    EXPECT_FALSE(r->matchAtStart("at 42% (x)"));
    EXPECT_TRUE(r->matchAtStart("42% (x)"));
    EXPECT_FALSE(r->find("nothing here"));

    // $1 puts back the keyword with its spacing, so "by 'a'" keeps its lower case and only the
    // quoted part changes.
    auto tag = Regex::compile("(?i)(\\bBY\\s+)'[^']*'");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->replaceAll("identified by 'a' or BY 'é'", "$1'•'"), "identified by '•' or BY '•'");
    const std::string bad = "no match \xFF";
    EXPECT_EQ(tag->replaceAll(bad, "x"), bad) << "text without a match comes back byte for byte";

    // One pattern matched from many threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread looks for its own numbers, 0 to 199 in the first and 7000 to 7199 in
                // the last, so a match state shared between threads would show up as a wrong
                // group.
                auto found = r->find(std::to_string(t * 1000 + i) + "% (t)");
                if (found && found->groups[1] == std::to_string(t * 1000 + i)) ++ok;
            }
        });
    // The joins come before the count is read, so the 1600 searches have finished.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, 8 * 200);
}

}  // namespace
}  // namespace quarn::platform
