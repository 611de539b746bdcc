// The completion vocabularies, the quoting rule (with the servers' reserved words), the row-count
// text and the item kinds.
#include "core/workspace/completion_vocabulary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/workspace/completion_types.h"
#include "support/harness.h"

namespace quarn {
namespace {

using namespace completion;

// Exact sizes, so adding or removing a word in one of these lists means changing its number here
// too. reservedSet gets only a lower bound and may grow freely.
TEST(CompletionVocabulary, Sizes) {
    EXPECT_EQ(startKeywords().size(), 25u);
    EXPECT_EQ(afterTableKeywords().size(), 13u);
    EXPECT_EQ(expressionKeywords().size(), 23u);
    EXPECT_EQ(otherKeywords().size(), 21u);
    EXPECT_EQ(allKeywords().size(), 77u);
    EXPECT_EQ(allKeywordSet().size(), 87u);
    EXPECT_EQ(functions().size(), 66u);
    EXPECT_EQ(genericColumns().size(), 18u);
    EXPECT_EQ(aggregates().size(), 13u);
    EXPECT_EQ(tableKeywords().size(), 9u);
    EXPECT_EQ(columnKeywords().size(), 18u);
    // The keyword set, sixteen words of our own and the servers' reserved words together.
    for (const auto& w : allKeywordSet()) EXPECT_TRUE(reservedSet().count(w)) << w;
    EXPECT_GT(reservedSet().size(), 97u);
}

// Plain code point order puts a space before any letter and a word before its own extensions: "IF
// NOT EXISTS" precedes "IN" because F comes before N, and "IN" precedes "INDEX" as its prefix.
TEST(CompletionVocabulary, AllKeywordsInCodePointOrder) {
    const auto& all = allKeywords();
    auto at = [&](const std::string& k) { return std::find(all.begin(), all.end(), k) - all.begin(); };
    EXPECT_LT(at("IF EXISTS"), at("IF NOT EXISTS"));
    EXPECT_LT(at("IF NOT EXISTS"), at("IN"));
    EXPECT_LT(at("IN"), at("INDEX"));
    EXPECT_EQ(all.front(), "ALTER TABLE");
}

TEST(CompletionVocabulary, Quote) {
    // A name is quoted when it is empty, reserved in any letter case, starts with a numeric
    // character or contains one that cannot stand in a bare name. Letters and digits are judged by
    // Unicode, so é stays bare while ½ in front does not. The spelling is kept, and an inner
    // back-quote is doubled: we`ird becomes `we``ird`. The last two cases both lie outside the
    // BMP, yet the letter stays bare and the emoji is quoted.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", "``"},
        {"reserved lower", "order", "`order`"},
        {"reserved mixed case", "Order", "`Order`"},
        {"reserved own word", "rank", "`rank`"},
        {"plain word", "ranking", "ranking"},
        {"underscore name", "user_id", "user_id"},
        {"leading underscore", "_tmp", "_tmp"},
        {"dollar", "$x", "$x"},
        {"accented letter", "café", "café"},
        {"numeric first", "2fa", "`2fa`"},
        {"vulgar fraction first", "½cup", "`½cup`"},
        {"arabic-indic digit first", "\u0663x", "`\u0663x`"},
        {"space", "my table", "`my table`"},
        {"hyphen", "user-profiles", "`user-profiles`"},
        {"back-quote doubled", "we`ird", "`we``ird`"},
        {"MySQL 8 only reserved", "lead", "`lead`"},
        {"server reserved groups", "groups", "`groups`"},
        {"server reserved system", "system", "`system`"},
        {"server reserved usage", "usage", "`usage`"},
        {"server reserved to", "to", "`to`"},
        {"server reserved mod", "mod", "`mod`"},
        {"server reserved div", "div", "`div`"},
        {"server reserved int", "int", "`int`"},
        {"server reserved load", "load", "`load`"},
        {"server reserved lock", "lock", "`lock`"},
        {"server reserved match", "match", "`match`"},
        {"introducer latin1", "_latin1", "`_latin1`"},
        {"introducer binary upper", "_BINARY", "`_BINARY`"},
        {"introducer utf8mb4", "_utf8mb4", "`_utf8mb4`"},
        {"not an introducer", "_latin", "_latin"},
        {"non-BMP letter", "\U0001D49Cx", "\U0001D49Cx"},
        {"emoji", "t\U0001F600", "`t\U0001F600`"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.input), c.expected) << c.name;
}

TEST(CompletionVocabulary, Compact) {
    // The unit is chosen from the number before rounding, so 999,999 is still in thousands and
    // 999.999 rounds to "1000.0K" instead of moving on to "1.0M". Numbers below 1000, negative
    // ones such as -5 included, are printed as they are. Billions are the largest unit, so
    // INT64_MAX keeps a long number before its B.
    struct Case {
        std::int64_t n;
        std::string expected;
    } cases[] = {{999, "999"},
                 {1000, "1.0K"},
                 {1234, "1.2K"},
                 {999'999, "1000.0K"},
                 {1'500'000, "1.5M"},
                 {2'000'000'000, "2.0B"},
                 {-5, "-5"},
                 {0, "0"},
                 {999'999'999, "1000.0M"},
                 {INT64_MAX, "9223372036.9B"}};
    for (const auto& c : cases) EXPECT_EQ(compact(c.n), c.expected) << c.n;
}

TEST(CompletionVocabulary, KindsAndContexts) {
    EXPECT_EQ(completionKind("table"), Completion::Kind::table);
    // The lookup is case-sensitive, and an unknown name gives no value instead of a default kind.
    EXPECT_EQ(completionKind("Table"), std::nullopt);
    EXPECT_EQ(rawValue(Completion::Kind::snippet), "snippet");
    EXPECT_EQ(symbol(Completion::Kind::join), "arrow.triangle.merge");
    EXPECT_EQ(symbol(Completion::Kind::column), "list.bullet.indent");
    // A qualified context compares its qualifier exactly, letter case included.
    EXPECT_NE(CompletionContext::qualified("Users"), CompletionContext::qualified("users"));
    EXPECT_EQ(CompletionContext::qualified("u"), CompletionContext::qualified("u"));
    EXPECT_NE(CompletionContext::of(CompletionContext::Case::table),
              CompletionContext::of(CompletionContext::Case::column));
}

// The reserved words in the code are the generated list's (the list is checked on the server).
TEST(CompletionVocabulary, ServerReservedWordsMatchTheGeneratedList) {
    std::ifstream in(test::sourceDir() / "tests/fixtures/workspace/reserved-words.txt");
    ASSERT_TRUE(in) << "reserved-words.txt missing";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The word ends at the first tab; on a line without one, substr takes the whole line.
        const std::string word = line.substr(0, line.find('\t'));
        ++n;
        // Checked in one direction only: each listed word must be in reservedSet, which may hold
        // further words.
        EXPECT_TRUE(reservedSet().count(word)) << word;
    }
    // Guards against a truncated list, which would otherwise pass with few words compared.
    EXPECT_GT(n, 300);
}

}  // namespace
}  // namespace quarn
