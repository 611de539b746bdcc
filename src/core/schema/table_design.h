#pragma once
// The table designer's model of one table, and the SQL between designs: the CREATE TABLE of a
// design, and the ALTER TABLE statements that change the table as it was loaded into an edited
// design. Elements of the two designs are matched by their exact `originalName`; ids are never
// compared across designs. Pure values and functions, safe from any thread. Loading designs from a
// server is in design_loader.cpp.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mysql/mysql_client.h"
#include "core/schema/column_defs.h"

namespace quarn {

struct TableDesign {
    std::string schema;
    std::optional<std::string> originalName;  // the name on the server when loaded; none for a new table
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<IndexDef> indexes;  // the primary key included
    std::vector<ForeignKeyDef> foreignKeys;
    std::string engine = "InnoDB";
    std::string charset = "utf8mb4";
    std::string collation;  // empty: the character set's default
    std::string comment;
    // What the design carries without modelling it, as the server writes it, so that no edit loses
    // it: table constraints other than foreign keys ("CONSTRAINT `c` CHECK (…)"), the table options
    // beyond the four above ("MAX_ROWS=10 … WITH SYSTEM VERSIONING", "SEQUENCE=1"), and the
    // partitioning ("PARTITION BY HASH (`id`) PARTITIONS 2"). The server keeps options and
    // partitioning through every ALTER TABLE that does not name them, so alterSQL leaves them alone;
    // CREATE TABLE writes them.
    std::vector<std::string> constraints;
    std::string moreOptions;
    std::string partitioning;
    // What the loader found on the server but could not carry; statements from this design leave
    // it out. For the caller to show.
    std::vector<std::string> notCarried;
    // The reading of backslashes of the session the statements are for (a loaded design: the
    // session's sql_mode when it was loaded); none: backslash escapes.
    std::optional<SQL::LiteralMode> literalMode;

    // A new table "new_table" with an auto-increment id and two time stamps.
    static TableDesign starter(const std::string& schema);
    // ENGINE=…, DEFAULT CHARSET=…, then COLLATE= and COMMENT= when set, then the carried options,
    // joined by spaces.
    std::string options() const;
    std::string createSQL() const;
    // Called on the edited design with the loaded one: the statements, in running order, that
    // change the loaded table into this design; empty when nothing changes. At most two: the
    // foreign-key drops alone, then one statement with every other clause.
    // A change of character set or collation converts the text columns that follow the table;
    // columns with a collation of their own keep it (then the table's default changes and only the
    // following columns are rewritten, instead of CONVERT TO, which would override them).
    std::vector<std::string> alterSQL(const TableDesign& loaded) const;
    // The text columns (by edited name) whose character set alterSQL(loaded) changes along with
    // the table's; empty when the table's character set and collation stay.
    std::vector<std::string> convertedColumns(const TableDesign& loaded) const;
    // One line per attribute the design carries without modelling it ("column `c`: CHECK (…)",
    // "index `i`: USING HASH", "table: MAX_ROWS=10", …), for the caller to show.
    std::vector<std::string> carried() const;

    // Which server's information_schema texts a design is read from: MySQL 8, or MariaDB, whose
    // COLUMN_DEFAULT is an SQL expression (quoted texts, the text NULL, current_timestamp()).
    enum class Server { mysql, mariadb };
    // One table's design, read with SHOW CREATE TABLE for what information_schema does not tell, its
    // texts written for the session's sql_mode; a missing table gives an empty design of that name.
    // Throws the session's error.
    static TableDesign load(MySQLClient& client, const std::string& schema, const std::string& table);
    // The designs of every base table of the schema, by table name; on MariaDB the tables with
    // checks, invisible columns, binary defaults, table or index options are also read through
    // SHOW CREATE TABLE, as load reads every table, but without the AUTO_INCREMENT counter, which
    // is the table's state: a schema's designs are alike whatever their tables hold. `truncated`,
    // when given, is set when any of the statements was cut at its row limit (the designs are then
    // incomplete).
    static std::map<std::string, TableDesign> loadAll(MySQLClient& client, const std::string& schema,
                                                      bool* truncated = nullptr);
    // The design of one table from its rows: `info` = ENGINE, CHARACTER_SET_NAME, TABLE_COLLATION,
    // TABLE_COMMENT; `cols`, `idx` and `fks` as the loader's column, index and foreign-key statements select
    // them.
    static TableDesign build(const std::string& schema, const std::string& table,
                             const QueryResult::Cells& info, const std::vector<QueryResult::Cells>& cols,
                             const std::vector<QueryResult::Cells>& idx,
                             const std::vector<QueryResult::Cells>& fks, Server server = Server::mysql);

    bool operator==(const TableDesign&) const = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::TableDesign> {
    std::size_t operator()(const quarn::TableDesign& d) const noexcept;
};
