#pragma once
// Bringing a target table in line with a source table of another schema: the source design pointed
// at the target's elements (so that alterSQL matches them by original name), and the differences
// between the two designs as short lines for the user. Pure functions.
#include <string>
#include <vector>

#include "core/schema/table_design.h"

namespace quarn::SchemaCompare {

// The source design addressed to the target's schema and table, each element's original name the
// target element it corresponds to: columns ignoring letter case, indexes and keys by exact name.
TableDesign retarget(const TableDesign& source, const TableDesign& target);

// The detail lines from `before` (the target's design) to `after` (the retargeted source):
// "+ …", "~ …" and "− …" (U+2212) lines by group, or "~ column order" when nothing else differs.
std::vector<std::string> describe(const TableDesign& before, const TableDesign& after);

}  // namespace quarn::SchemaCompare
