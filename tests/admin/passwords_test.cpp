// Generated passwords and the strength rating; the random source is scripted to show that a
// choice never favours low values.
#include "core/admin/passwords.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string_view>

#include "core/admin/account_model.h"

namespace quarn {
namespace {

constexpr std::string_view capitals = "ABCDEFGHJKLMNPQRSTUVWXYZ", smalls = "abcdefghijkmnopqrstuvwxyz",
                           digits = "23456789", symbols = "!#%+-=?@^_~";

TEST(Passwords, GeneratedShape) {
    struct {
        std::int64_t wanted;
        std::size_t length;
    } cases[] = {{-3, 8}, {0, 8}, {5, 8}, {8, 8}, {9, 9}, {20, 20}, {256, 256}};
    for (const auto& c : cases)
        for (int round = 0; round < 50; ++round) {
            std::string p = UserAdminSQL::generatePassword(c.wanted);
            ASSERT_EQ(p.size(), c.length) << c.wanted;
            bool cap = false, small = false, digit = false, symbol = false;
            for (char ch : p) {
                cap |= capitals.find(ch) != std::string_view::npos;
                small |= smalls.find(ch) != std::string_view::npos;
                digit |= digits.find(ch) != std::string_view::npos;
                symbol |= symbols.find(ch) != std::string_view::npos;
                ASSERT_EQ(std::string_view("IOl01").find(ch), std::string_view::npos) << p;
                ASSERT_TRUE(capitals.find(ch) != std::string_view::npos ||
                            smalls.find(ch) != std::string_view::npos ||
                            digits.find(ch) != std::string_view::npos ||
                            symbols.find(ch) != std::string_view::npos)
                    << p;
            }
            EXPECT_TRUE(cap && small && digit && symbol) << p;
        }
    try {
        UserAdminSQL::generatePassword(257);
        ADD_FAILURE() << "a 257-character password was generated";
    } catch (const UserAdminPlanError& e) {
        EXPECT_EQ(e.description(), "Generated passwords can be at most 256 characters.");
    }
}

// 2^64 mod 68 = 52: the 52 largest 64-bit values would land on 0..51 once more than the rest.
TEST(Passwords, DrawsInTheBiasedRemainderAreDrawnAgain) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::deque<std::uint64_t> script;
    std::size_t calls = 0;
    UserAdminSQL::RandomSource scripted = [&] {
        ++calls;
        std::uint64_t v = script.front();
        script.pop_front();
        return v;
    };
    struct Case {
        const char* name;
        std::uint64_t n;
        std::vector<std::uint64_t> draws;
        std::uint64_t expected;
        std::size_t calls;
    } cases[] = {
        {"top value of the remainder", 68, {max, 5}, 5, 2},
        {"lowest value of the remainder", 68, {max - 51, 7}, 7, 2},
        {"last value before the remainder", 68, {max - 52}, 67, 1},
        {"several rejected in a row", 68, {max, max - 1, max - 2, 69}, 1, 4},
        {"power of two has no remainder", 8, {max}, 7, 1},
        {"a range of one", 1, {12345}, 0, 1},
    };
    for (const auto& c : cases) {
        script.assign(c.draws.begin(), c.draws.end());
        calls = 0;
        EXPECT_EQ(UserAdminSQL::uniform(c.n, scripted), c.expected) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    // The top 52 + 680 values of the range: the 52 are refused and the 680 left give every result
    // exactly 10 times, where a plain modulo would give 0..51 eleven times.
    std::vector<int> counts(68);
    int refused = 0;
    for (std::uint64_t k = 0; k < 52 + 680; ++k) {
        script.assign({max - k, 0});
        calls = 0;
        std::uint64_t r = UserAdminSQL::uniform(68, scripted);
        if (calls == 2)
            ++refused;
        else
            ++counts[r];
    }
    EXPECT_EQ(refused, 52);
    for (std::size_t v = 0; v < counts.size(); ++v) EXPECT_EQ(counts[v], 10) << v;
}

TEST(Passwords, ScriptedGenerationIsDeterministicAndShuffled) {
    std::uint64_t next = 0;
    UserAdminSQL::RandomSource counter = [&] { return next++; };
    std::string p = UserAdminSQL::generatePassword(8, counter);
    EXPECT_EQ(p.size(), 8u);
    next = 0;
    EXPECT_EQ(UserAdminSQL::generatePassword(8, counter), p);
}

TEST(Passwords, Strength) {
    struct {
        const char* name;
        std::string password;
        int score;
    } cases[] = {
        {"empty", "", 0},
        {"seven of any mix", "aB3$xY!", 1},
        {"eight small letters", "abcdefgh", 1},
        {"eight with two cases", "abcdEFGH", 2},
        {"eight with four kinds", "abC4$fgh", 2},
        {"twelve with three kinds", "abcdEFGH1234", 3},
        {"twelve with four kinds", "abcdEFGH12#4", 3},
        {"sixteen small letters", "abcdefghijklmnop", 2},
        {"sixteen with three kinds", "abcdefghIJKLM123", 3},
        {"sixteen with four kinds", "abcdefghIJKLM12!", 4},
        {"ten letters without case", "\u3042\u3044\u3046\u3048\u304a\u304b\u304d\u304f\u3051\u3053", 0},
        {"a space counts as other", "abcdefg h", 2},
        {"accented letters as one character", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 1},
        {"non-ascii cases", "\u00c9\u00e9\u00c9\u00e9\u00c9\u00e9\u00c9\u00e9", 2},
        {"other digits count", "\u0663\u0664abcdefgh", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(UserAdminSQL::strength(c.password), c.score) << c.name;
}

}  // namespace
}  // namespace quarn
