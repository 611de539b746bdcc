// Chart axes suggested from a result's column names and sampled cells.
#include "core/workspace/chart_suggestion.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Cell = std::optional<std::string>;

// Builds a result from names and rows alone, leaving the other column fields blank. Rows may be
// shorter than the list of names, which one case below relies on.
QueryResult grid(std::vector<std::string> names, std::vector<QueryResult::Cells> rows) {
    QueryResult r;
    for (auto& n : names) r.columns.push_back(QueryResult::Column{n, "", "", "", false});
    r.rows = std::move(rows);
    return r;
}

// Only plain decimals count: an optional sign, digits and one dot, with digits needed on at least
// one side of it. The last case, a 1 followed by 400 zeros, has the right form but is beyond the
// range of a double, so it gives no value.
TEST(ChartSuggestion, NumberTest) {
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"-3.5", -3.5},
        {"+.5", 0.5},
        {"7.", 7},
        {"0", 0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"0x1F", std::nullopt},
        {"1e5", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ChartSuggestion::number(c.text), c.expected) << c.text;
}

TEST(ChartSuggestion, Axes) {
    using Axes = ChartSuggestion::Axes;
    // Rows 0 to 199 are numbers. If the 201st were looked at, the column would not be numeric and
    // the result would be nullopt instead of axes.
    std::vector<QueryResult::Cells> longColumn;
    for (int i = 0; i < 200; ++i) longColumn.push_back({std::to_string(i)});
    longColumn.push_back({"oops"});  // row 201 is not sampled
    struct Case {
        const char* name;
        QueryResult result;
        std::optional<Axes> expected;
    };
    // Axes holds the x column and then the y columns. With a first value of 100, columns at 10 and
    // 1000 are kept while 9.9 and 2000 are dropped, so the limits are a tenth and ten times, both
    // included. At most three y columns are kept, as the case with five shows, and sizes are
    // compared without sign.
    const Case cases[] = {
        {"no rows", grid({"a"}, {}), std::nullopt},
        {"all NULL", grid({"a", "b"}, {{Cell(), Cell()}}), std::nullopt},
        {"one non-number", grid({"a"}, {{"1"}, {"x"}}), std::nullopt},
        {"codes are not numbers", grid({"a", "b"}, {{"nan", "0x1F"}, {"1e5", "2"}}), std::nullopt},
        {"late non-number not sampled", grid({"n"}, longColumn), Axes{0, {}}},
        {"name, total, count", grid({"name", "total", "count"}, {{"a", "100", "20"}, {"b", "90", "15"}}),
         Axes{0, {1, 2}}},
        {"twenty times larger left out", grid({"name", "total", "big"}, {{"a", "100", "2000"}}),
         Axes{0, {1}}},
        {"a tenth left out", grid({"name", "total", "tiny"}, {{"a", "100", "9.9"}}), Axes{0, {1}}},
        {"bounds included", grid({"name", "a", "b", "c"}, {{"x", "100", "10", "1000"}}), Axes{0, {1, 2, 3}}},
        {"all numeric", grid({"a", "b"}, {{"1", "2"}}), Axes{0, {1}}},
        {"id and amount", grid({"id", "amount"}, {{"1", "5"}, {"2", "7"}}), Axes{0, {1}}},
        {"only identifiers", grid({"label", "customer_ID", "id"}, {{"x", "1", "2"}}), Axes{0, {1}}},
        {"only one column", grid({"n"}, {{"1"}}), Axes{0, {}}},
        {"zero base", grid({"name", "z", "v"}, {{"a", "0", "5"}}), Axes{0, {}}},
        {"five comparable", grid({"n", "a", "b", "c", "d", "e"}, {{"x", "1", "2", "3", "4", "5"}}),
         Axes{0, {1, 2, 3}}},
        {"signs do not matter", grid({"n", "neg", "pos"}, {{"x", "-1000", "1000"}, {"y", "-990", "900"}}),
         Axes{0, {1, 2}}},
        {"x is the first text column", grid({"v", "label", "w"}, {{"1", "a", "2"}}), Axes{1, {0, 2}}},
        {"short rows read as NULL", grid({"name", "v"}, {{"a"}, {"b", "3"}}), Axes{0, {1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ChartSuggestion::suggest(c.result), c.expected) << c.name;
    // The NULL in the last column is passed over and its "4" makes it numeric, while a single "x"
    // rules out the middle one.
    EXPECT_EQ(ChartSuggestion::numericColumns(grid({"a", "b", "c"}, {{"1", "x", Cell()}, {"2", "3", "4"}})),
              (std::vector<std::int64_t>{0, 2}));
}

}  // namespace
}  // namespace quarn
