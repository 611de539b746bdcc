/*
 * Picks chart axes by reading cell texts as plain decimals. numericColumns finds the columns that
 * hold only numbers, suggest takes the first other column as x, and the numeric columns left
 * compete for y by their largest absolute value. Identifier columns are plotted only when no other
 * numeric column is left.
 */
#include "core/workspace/chart_suggestion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/unicode_text.h"

namespace quarn::ChartSuggestion {
namespace {

constexpr std::size_t typeRows = 200;
constexpr std::size_t magnitudeRows = 500;

const std::optional<std::string>* cellAt(const QueryResult& r, std::size_t row, std::size_t column) {
    const auto& cells = r.rows[row];
    return column < cells.size() ? &cells[column] : nullptr;  // a short row reads as NULL
}

// Gives the largest absolute value among the first 500 rows. NULL and non-numeric cells are
// skipped, so a column without numbers gives 0.
double magnitude(const QueryResult& r, std::size_t column) {
    double best = 0;
    const std::size_t n = std::min(r.rows.size(), magnitudeRows);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* c = cellAt(r, i, column);
        if (!c || !*c) continue;
        if (auto v = number(**c)) best = std::max(best, std::fabs(*v));
    }
    return best;
}

bool isIdentifierName(const std::string& name) {
    const std::string lower = platform::lowercased(name);
    // The underscore matters: "user_id" matches, "paid" doesn't.
    return lower == "id" || lower.ends_with("_id");
}

}  // namespace

std::optional<double> number(std::string_view s) {
    std::size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // "5." and "-.5" pass with one digit each, "." has none, and "1e5" stops at the "e" before the
    // end.
    if (digits == 0 || i != s.size()) return std::nullopt;
    double v = 0;
    // from_chars accepts no leading "+", so parsing begins after the sign and the minus is put
    // back on return.
    const auto r = std::from_chars(s.data() + start, s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return s[0] == '-' ? -v : v;
}

std::vector<std::int64_t> numericColumns(const QueryResult& result) {
    std::vector<std::int64_t> out;
    const std::size_t n = std::min(result.rows.size(), typeRows);
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
        // Without "any", a column of NULLs alone would count as numeric.
        bool any = false, all = true;
        for (std::size_t i = 0; i < n && all; ++i) {
            const auto* cell = cellAt(result, i, c);
            if (!cell || !*cell) continue;
            any = true;
            all = number(**cell).has_value();
        }
        if (any && all) out.push_back(static_cast<std::int64_t>(c));
    }
    return out;
}

std::optional<Axes> suggest(const QueryResult& result) {
    const auto numeric = numericColumns(result);
    if (numeric.empty()) return std::nullopt;
    Axes axes;
    axes.x = 0;
    // numeric is ascending, so k keeps pace with c: with numeric {0, 1} and three columns, x
    // becomes 2. If every column is numeric, x stays 0.
    for (std::size_t c = 0, k = 0; c < result.columns.size(); ++c) {
        if (k < numeric.size() && numeric[k] == static_cast<std::int64_t>(c)) {
            ++k;
            continue;
        }
        axes.x = static_cast<std::int64_t>(c);
        break;
    }
    std::vector<std::int64_t> candidates;
    for (std::int64_t c : numeric)
        if (c != axes.x && !isIdentifierName(result.columns[static_cast<std::size_t>(c)].name))
            candidates.push_back(c);
    if (!candidates.empty()) {
        const double base = magnitude(result, static_cast<std::size_t>(candidates.front()));
        // The floor keeps the division below away from zero.
        const double divisor = base <= 1e-9 ? 1e-9 : base;
        for (std::int64_t c : candidates) {
            const double ratio = magnitude(result, static_cast<std::size_t>(c)) / divisor;
            // The first candidate sets the scale: if its maximum is 50, columns with maxima from 5
            // to 500 join it and one with 501 is left out.
            if (ratio >= 0.1 && ratio <= 10) axes.y.push_back(c);
            if (axes.y.size() == 3) break;
        }
    } else {
        // Only identifiers or x itself are numeric here, so one identifier is plotted; if x is the
        // sole numeric column, y stays empty.
        for (std::int64_t c : numeric)
            if (c != axes.x) {
                axes.y.push_back(c);
                break;
            }
    }
    return axes;
}

}  // namespace quarn::ChartSuggestion
