#pragma once
// Pretty-prints editor SQL from its tokens, without parsing: main clauses on lines of their own,
// AND/OR conditions on indented lines, a fixed set of keywords upper-cased, spacing around
// punctuation normalised. Identifiers keep their case; strings, numbers, quoted names and comments
// pass through unchanged. Pure functions, safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/sql_lexer.h"

namespace quarn::SQLFormatter {

// Every statement formatted and ended by ";", separated by a blank line.
std::string format(std::string_view script);
// One statement, without a trailing ";".
std::string formatStatement(std::string_view statement);
// Whether the AND/OR word at `index` belongs to a BETWEEN just before it.
bool betweenPending(const std::vector<SQLToken>& tokens, std::size_t index);

}  // namespace quarn::SQLFormatter
