// Characters as people count them, prefixes on character boundaries, UTF-16 limits and blanks.
#include "platform/text_cut.h"

#include <gtest/gtest.h>

namespace quarn::platform {
namespace {

const std::string kThumb = "\xF0\x9F\x91\x8D";           // one character, two UTF-16 units
const std::string kToned = kThumb + "\xF0\x9F\x8F\xBD";  // one character, four units
const std::string kAccented = "e\xCC\x81";               // one character, two code points

TEST(TextCut, Counts) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"CR LF", "a\r\nb\r", 4},
        {"combining", kAccented + "x", 2},
        {"emoji with tone", kToned + kThumb, 2},
        {"ill-formed",
         "a\xFF"
         "b",
         3},
    };
    for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.characters) << c.name;
}

TEST(TextCut, Prefixes) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t n;
        std::string characters, units;  // characterPrefix and utf16Prefix of n
    } cases[] = {
        {"shorter than n", "ab", 5, "ab", "ab"},
        {"ASCII", "abcdef", 3, "abc", "abc"},
        {"a pair across the limit", "a" + kThumb, 2, "a" + kThumb, "a"},
        {"a toned emoji needs four units", kToned + "z", 3, kToned + "z", ""},
        {"combining mark kept with its letter", "x" + kAccented + "y", 2, "x" + kAccented, "x"},
        {"zero", "abc", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(characterPrefix(c.text, c.n), c.characters);
        EXPECT_EQ(utf16Prefix(c.text, c.n), c.units);
    }
}

TEST(TextCut, Blanks) {
    struct Case {
        std::string text;
        bool blank;
    } cases[] = {{"", true},     {" \t ", true}, {"\xC2\xA0\xE2\x80\x83", true},  // no-break and em spaces
                 {" \n", false}, {"\r", false},  {"\xE2\x80\xA8", false},         // line separator
                 {" x ", false}, {"\xFF", false}};
    for (const auto& c : cases) EXPECT_EQ(isBlank(c.text), c.blank) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quarn::platform
