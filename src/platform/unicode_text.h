#pragma once
// Unicode text operations on UTF-8, through ICU and independent of the user's locale: case
// mappings, case-insensitive search and comparison, grapheme clusters ("user-perceived
// characters"), white space, decimal digits and regular expressions. Ill-formed UTF-8 is read with
// U+FFFD in place of each bad sequence. Everything here is safe from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

std::string lowercased(std::string_view text);
// The same into `out`, whose storage is reused between calls.
void lowercaseInto(std::string_view text, std::string& out);
std::string uppercased(std::string_view text);
// Full case folding, the form to compare or search without regard to case.
std::string caseFolded(std::string_view text);

bool containsIgnoringCase(std::string_view text, std::string_view needle);
// Whether the two texts are equal once both are case folded.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// <0, 0 or >0 as `a` sorts before, equal to or after `b` once both are case folded.
int compareIgnoringCase(std::string_view a, std::string_view b);

// The grapheme clusters of `text`, as views into it, in order.
std::vector<std::string_view> graphemes(std::string_view text);

// The number of grapheme clusters in `text`.
std::size_t graphemeCount(std::string_view text);

struct GraphemePrefix {
    std::size_t total = 0;  // grapheme clusters in the whole text
    std::size_t bytes = 0;  // length of the first `count` of them (the whole text when it has fewer)
};
// One pass over `text`: how many clusters it holds and where its first `count` of them end.
GraphemePrefix graphemePrefix(std::string_view text, std::size_t count);

// Unicode White_Space (the Zs, Zl and Zp categories, tab to carriage return and U+0085).
bool isWhiteSpace(char32_t c);
// `text` without white space at either end.
std::string_view trimmedWhiteSpace(std::string_view text);
// The same trim as an owned text, with ill-formed UTF-8 repaired (U+FFFD for each bad sequence).
std::string trimmingWhiteSpace(std::string_view text);
// A tab or a space separator (Zs): the white space that stays within a line.
bool isHorizontalSpace(char32_t c);
// Letters, marks and numbers of any script.
bool isAlphanumeric(char32_t c);

// The code point has a Unicode numeric value (0-9, ½, Arabic-Indic digits…).
bool hasNumericValue(char32_t c);

// The code point starting at byte `i` of `text` (U+FFFD for a bad sequence); `i` moves past it.
char32_t nextCodePoint(std::string_view text, std::size_t& i);

// The kinds of one user-perceived character that a password rating counts: cased upper or lower
// (a cluster whose case mapping leaves it as it is), numeric, alphabetic.
struct CharacterKinds {
    bool upper = false;
    bool lower = false;
    bool numeric = false;
    bool letter = false;
};
CharacterKinds characterKinds(std::string_view cluster);

// The value of a run of decimal digits of any script; nothing when `digits` holds anything else
// or its value exceeds `limit`. An empty run is 0.
std::optional<long long> decimalValue(std::string_view digits, long long limit);

// `value` with the digit grouping of the user's locale ("12,345" in English).
std::string groupedInteger(std::int64_t value);

// The code points of `text` (bad sequences as U+FFFD) and back.
// The text in Unicode normalisation form C (canonically equivalent texts become equal bytes);
// ill-formed UTF-8 comes back repaired.
std::string normalizedNFC(std::string_view text);

std::u32string codePoints(std::string_view text);
std::string utf8(std::u32string_view codePoints);

// A compiled ICU regular expression; copies share the compiled form. Matching is safe from any
// thread: each match takes a matcher from a small pool kept with the pattern.
class Regex {
  public:
    // Nothing when the pattern doesn't compile.
    static std::optional<Regex> compile(std::string_view pattern);

    struct Match {
        std::vector<std::optional<std::string>> groups;  // [0] is the whole match; unmatched groups are empty
        std::string after;                               // the text after the match
    };
    // The first match anywhere in `text`.
    std::optional<Match> find(std::string_view text) const;
    // A match that begins at the start of `text`.
    std::optional<Match> matchAtStart(std::string_view text) const;
    // `text` with every match replaced (`$1` names a group), `text` itself when nothing matches;
    // nothing when ICU fails on the way.
    std::optional<std::string> replaceAll(std::string_view text, std::string_view replacement) const;

    struct Impl;

  private:
    explicit Regex(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::optional<Match> match(std::string_view text, bool anywhere) const;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quarn::platform
