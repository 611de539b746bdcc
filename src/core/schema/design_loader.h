#pragma once
// The information-schema statements that table designs are loaded with (TableDesign::load,
// loadAll and build live in design_loader.cpp): table options, columns, index columns with their
// prefix lengths and order, and foreign-key columns with their rules, for one table or for a whole
// schema. Names enter them only as string literals.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/schema/table_design.h"

namespace quarn::DesignLoader {

constexpr std::int64_t tableLimit = 50000;
constexpr std::int64_t schemaRowLimit = 1000000;  // columns, index columns and key columns of a schema

std::string tableOptionsSQL(const std::string& schema, const std::string& table);
std::string columnsSQL(const std::string& schema, const std::string& table);
std::string indexesSQL(const std::string& schema, const std::string& table);
std::string foreignKeysSQL(const std::string& schema, const std::string& table);

std::string schemaTableOptionsSQL(const std::string& schema);
std::string schemaColumnsSQL(const std::string& schema);
std::string schemaIndexesSQL(const std::string& schema);
std::string schemaForeignKeysSQL(const std::string& schema);

// MariaDB when the server's version text says so, MySQL otherwise.
TableDesign::Server serverOf(std::string_view version);

// A MariaDB COLUMN_DEFAULT: none for no default (SQL NULL or the text NULL), a quoted text as its
// value, a number as a value, anything else (current_timestamp(), uuid(), b'101') as an expression.
std::optional<ColumnDef::DefaultValue> mariaDBDefault(const std::string& columnDefault);

}  // namespace quarn::DesignLoader
