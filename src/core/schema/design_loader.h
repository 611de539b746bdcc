#pragma once
// The information-schema statements that table designs are loaded with (TableDesign::load,
// loadAll and build live in design_loader.cpp): table options, columns, index columns with their
// prefix lengths and order, and foreign-key columns with their rules, for one table or for a whole
// schema. Names enter them only as string literals.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// MariaDB: the tables of a schema with checks, table options or index options, which loadAll reads
// through SHOW CREATE TABLE as well.
std::string schemaCarriedTablesSQL(const std::string& schema);

// MariaDB when the server's version text says so, MySQL otherwise.
TableDesign::Server serverOf(std::string_view version);

// A MariaDB COLUMN_DEFAULT: none for no default (SQL NULL or the text NULL), a quoted text as its
// value, a number as a value, anything else (current_timestamp(), uuid(), b'101') as an expression.
std::optional<ColumnDef::DefaultValue> mariaDBDefault(const std::string& columnDefault);

// The session reading that loaded designs are written for, from the session's sql_mode.
struct SessionReading {
    SQL::LiteralMode literalMode = SQL::LiteralMode::backslashEscapes;
    bool ansiQuotes = false;  // SHOW CREATE TABLE then quotes names with double quotes
};
SessionReading readingOf(std::string_view sqlMode);
constexpr std::string_view sqlModeSQL = "SELECT @@SESSION.sql_mode";
std::string showCreateSQL(const std::string& schema, const std::string& table);
// The defaults of binary columns as hexadecimal digits, one cell per column: information_schema
// hands them over as text with every byte that is not a character replaced.
std::string binaryDefaultsSQL(const std::string& schema, const std::string& table,
                              const std::vector<std::string>& columns);

// Folds a SHOW CREATE TABLE text into the design built from the same table's information-schema
// rows: column attributes, index options, table constraints, table options and partitioning that
// the design does not model are carried (clauses it can't place go to `notCarried`), and a long
// text that MariaDB checks with json_valid becomes a json column again.
// Without `withCounter` the AUTO_INCREMENT counter, which is the table's state rather than its
// design, is left out.
void carryCreateText(TableDesign& design, std::string_view createTable, bool ansiQuotes,
                     bool withCounter = true);

}  // namespace quarn::DesignLoader
