#pragma once
// Unicode text operations of completion, through ICU with ASCII fast paths (names and keywords are
// nearly always ASCII, and completion runs on every keystroke): full case mapping,
// user-perceived character counts and identifier character tests. Pure, any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::completion {

std::string upper(std::string_view text);
std::string lower(std::string_view text);
// Lower-cases into `out` (reused between calls to spare allocations).
void lowerInto(std::string_view text, std::string& out);
// Grapheme clusters of the text.
std::int64_t graphemeCount(std::string_view text);
// Every scalar a letter, mark or digit (general categories L, M, N), "$" or "_", and a first scalar
// without a Unicode numeric value.
bool isBareIdentifierShape(std::string_view text);
// The scalar starting at byte `i` (U+FFFD for a bad sequence); `i` moves past it.
char32_t nextScalar(std::string_view text, std::size_t& i);
// The bytes of the text's first scalar.
std::string_view firstScalar(std::string_view text);
// The first scalar has a Unicode numeric value (0-9, ½, Arabic-Indic digits…).
bool startsNumeric(std::string_view text);

}  // namespace quarn::completion
