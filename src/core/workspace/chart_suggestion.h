#pragma once
// Which column of a result grid should run along a chart's horizontal axis and which up to three
// columns of comparable size to plot against it, judged from the column names and a sample of the
// cell texts. Pure functions; safe from any thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/mysql/mysql_client.h"

namespace quarn::ChartSuggestion {

struct Axes {
    std::int64_t x = 0;
    std::vector<std::int64_t> y;  // 0 to 3 column indices, ascending
    bool operator==(const Axes&) const = default;
};

// A plain decimal: an optional sign and digits with an optional point and fraction, nothing around
// it. Exponents, hexadecimal forms, inf and nan are codes, not numbers; so is a value too large for
// a double.
std::optional<double> number(std::string_view cell);

// The columns whose non-NULL cells among the first 200 rows are all numbers (at least one).
std::vector<std::int64_t> numericColumns(const QueryResult& result);
// Nothing when no column is numeric.
std::optional<Axes> suggest(const QueryResult& result);

}  // namespace quarn::ChartSuggestion
