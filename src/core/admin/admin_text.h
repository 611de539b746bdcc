#pragma once
// The Unicode readings account administration needs, through ICU and independent of the user's
// locale: user-perceived characters, case mapping, white space and the character properties that
// rate a password. Ill-formed UTF-8 reads with U+FFFD in place of bad bytes. Safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::admin_text {

// The grapheme clusters of `text`, as views into it, in order.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The characters a server counts in a name: Unicode scalars (a bad byte counts as one).
std::size_t scalarCount(std::string_view text);

std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// A cluster counts as white space when its first scalar is Unicode White_Space; as horizontal
// space when that scalar is a tab or a space separator (Zs).
bool isWhiteSpace(std::string_view cluster);
bool isHorizontalSpace(std::string_view cluster);

// `text` without spaces and tabs (U+0009 and the Zs separators) at either end; line breaks stay.
std::string_view trimmingSpacesAndTabs(std::string_view text);
// `text` without Unicode white space, line breaks included, at either end.
std::string_view trimmingWhiteSpace(std::string_view text);

// The kinds of one user-perceived character that the password rating counts.
struct CharacterKinds {
    bool upper = false;
    bool lower = false;
    bool numeric = false;
    bool letter = false;
};
CharacterKinds kinds(std::string_view cluster);

}  // namespace quarn::admin_text
