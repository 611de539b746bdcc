#pragma once
// The data grid's browse state for one table (filters, one sort column, the page) rendered as the
// page query and the row count for the same filters. A plain value without I/O. Filter values are
// written as literals; a `raw` filter is the user's own SQL condition and goes in as typed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/json_codec.h"
#include "core/model/uuid.h"

namespace quarn {

struct TableQuery {
    enum class FilterOp { equals, notEquals, contains, startsWith, greater, less, isNull, isNotNull, raw };

    struct Filter {
        UUID id;
        std::string column;
        FilterOp op = FilterOp::equals;
        std::string value;

        Filter(std::string column, FilterOp op, std::string value);
        bool operator==(const Filter&) const = default;
    };

    std::string schema;
    std::string table;
    std::vector<Filter> filters;
    std::optional<std::string> orderBy;
    bool ascending = true;
    std::int64_t pageSize = 300;
    std::int64_t page = 0;

    TableQuery(std::string schema, std::string table) : schema(std::move(schema)), table(std::move(table)) {}
    bool operator==(const TableQuery&) const = default;

    std::string whereSQL() const;  // empty, or " WHERE " + the conditions
    std::string sql() const;
    std::string countSQL() const;
};

QUARN_ENUM_TABLE(TableQuery::FilterOp, {{TableQuery::FilterOp::equals, "="},
                                        {TableQuery::FilterOp::notEquals, "\u2260"},
                                        {TableQuery::FilterOp::contains, "contains"},
                                        {TableQuery::FilterOp::startsWith, "starts with"},
                                        {TableQuery::FilterOp::greater, ">"},
                                        {TableQuery::FilterOp::less, "<"},
                                        {TableQuery::FilterOp::isNull, "is NULL"},
                                        {TableQuery::FilterOp::isNotNull, "is not NULL"},
                                        {TableQuery::FilterOp::raw, "SQL"}})

}  // namespace quarn
