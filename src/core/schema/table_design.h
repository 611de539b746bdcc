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

    // A new table "new_table" with an auto-increment id and two time stamps.
    static TableDesign starter(const std::string& schema);
    // ENGINE=…, DEFAULT CHARSET=…, then COLLATE= and COMMENT= when set, joined by spaces.
    std::string options() const;
    std::string createSQL() const;
    // Called on the edited design with the loaded one: the statements, in running order, that
    // change the loaded table into this design; empty when nothing changes. At most two: the
    // foreign-key drops alone, then one statement with every other clause.
    std::vector<std::string> alterSQL(const TableDesign& loaded) const;

    // Which server's information_schema texts a design is read from: MySQL 8, or MariaDB, whose
    // COLUMN_DEFAULT is an SQL expression (quoted texts, the text NULL, current_timestamp()).
    enum class Server { mysql, mariadb };
    // One table's design; a missing table gives an empty design of that name. Throws the session's error.
    static TableDesign load(MySQLClient& client, const std::string& schema, const std::string& table);
    // The designs of every base table of the schema, by table name. `truncated`, when given, is set
    // when any of the statements was cut at its row limit (the designs are then incomplete).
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
