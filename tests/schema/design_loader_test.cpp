// Designs built from information-schema rows: MySQL 8 rows recorded in a fixture, and the MariaDB
// forms of COLUMN_DEFAULT and EXTRA, which must render back to the table they came from.
#include "core/schema/design_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace quarn {
namespace {

using Cells = QueryResult::Cells;
using DV = ColumnDef::DefaultValue;
using Server = TableDesign::Server;
// An empty optional stands for a SQL NULL cell in the rows below. It is not the same as "", a cell
// that holds empty text.
const std::optional<std::string> N;

// JSON null becomes an empty optional and a JSON string becomes the cell's text. Other JSON types
// throw from get<std::string>(), so a fixture has to record numbers as strings, such as "0" for
// NON_UNIQUE.
Cells cellsOf(const nlohmann::json& row) {
    Cells out;
    // The string arm is wrapped in std::optional because std::nullopt and a plain std::string have
    // no common type for the conditional operator.
    for (auto& c : row)
        out.push_back(c.is_null() ? std::nullopt : std::optional<std::string>(c.get<std::string>()));
    return out;
}
// Row order is kept, since the tests look up columns, indexes and keys by position. A JSON null
// counts as no rows, because iterating over it yields nothing.
std::vector<Cells> rowsOf(const nlohmann::json& rows) {
    std::vector<Cells> out;
    for (auto& r : rows) out.push_back(cellsOf(r));
    return out;
}

TEST(DesignLoader, RecordedMySQL8Table) {
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/tests/fixtures/schema/mysql8_orders.json");
    // Checked before parsing, so that a missing fixture fails with this message and not with a
    // JSON parse exception.
    ASSERT_TRUE(in) << "fixture missing";
    nlohmann::json f = nlohmann::json::parse(in);
    // The four row sets go in as table options, columns, indexes and foreign keys, with the server
    // argument left to its default. As f is not const, f["..."] on an absent key makes a null
    // entry: a misspelt key here would read as an empty row set and show up further down as a
    // wrong CREATE text.
    TableDesign d = TableDesign::build("shop", "orders", cellsOf(f["info"]), rowsOf(f["cols"]),
                                       rowsOf(f["idx"]), rowsOf(f["fks"]));
    // The whole round trip in one comparison: rows are read into a design and written out again,
    // and the text must match the recorded statement to the character.
    EXPECT_EQ(d.createSQL(), f["create"].get<std::string>());
    EXPECT_EQ(d.originalName, std::optional<std::string>("orders"));
    for (auto& c : d.columns) EXPECT_EQ(c.originalName, std::optional<std::string>(c.name));
    // Stops the test on a wrong count, because the lines below reach index 4.
    ASSERT_EQ(d.indexes.size(), 5u);
    EXPECT_EQ(d.indexes[0].kind, IndexDef::Kind::primary);
    EXPECT_EQ(d.indexes[4].kind, IndexDef::Kind::unique);
    EXPECT_EQ(d.indexes[4].columns, (std::vector<std::string>{"code", "status"}));
    EXPECT_TRUE(d.indexes[4].parts.empty()) << "plain parts are not recorded";
    EXPECT_EQ(d.columns[6].defaultValue, DV::expression("CURRENT_TIMESTAMP"));
    EXPECT_EQ(d.columns[7].onUpdate, "CURRENT_TIMESTAMP");
    EXPECT_EQ(d.foreignKeys[0].refSchema, "") << "the design's own schema is left out";
    EXPECT_EQ(d.foreignKeys[1].refSchema, "geo");

    // The design loaded again compares equal but for ids, so no statement results.
    TableDesign again = TableDesign::build("shop", "orders", cellsOf(f["info"]), rowsOf(f["cols"]),
                                           rowsOf(f["idx"]), rowsOf(f["fks"]));
    // Two builds from the same rows are unequal under ==, so == cannot answer whether a table was
    // changed. An empty alterSQL result is the answer to use.
    EXPECT_NE(again, d);
    EXPECT_TRUE(again.alterSQL(d).empty());
}

// One information-schema row with two expectations, the default as it is read and the column as it
// is written, so a failure tells which of the two directions broke.
struct ColumnCase {
    const char* name;
    Server server;
    // Most cases give the eight cells listed here and leave out DATA_TYPE, the ninth column that
    // columnsSQL selects, so the builder has to accept rows that end early.
    Cells row;  // COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT,
                // GENERATION_EXPRESSION, COLLATION_NAME
    DV defaultValue;
    // Compared as exact text, spaces included. The row of NULLs gives two spaces before NOT NULL,
    // because the empty type still gets its separator.
    std::string definition;
};

// A NULL default cell is read with the help of IS_NULLABLE on both servers: YES gives DV::null(),
// written as DEFAULT NULL, and NO gives DV::none(), written as nothing. A generated column also
// reads as DV::null(), but its definition has neither NULL nor DEFAULT after the expression.
TEST(DesignLoader, ColumnReadings) {
    // The same default cell means different things by server. MySQL gives a literal as bare text,
    // it's for example, and marks an expression with DEFAULT_GENERATED in EXTRA. MariaDB gives SQL
    // text: quoted is a string, a bare number is a value, the bare word NULL is the null default,
    // and the rest, such as uuid() or b'101', is an expression. A leading quote alone does not
    // make a string, as 'a' || 'b' shows.
    const Server my = Server::mysql, maria = Server::mariadb;
    // Followed through for MariaDB's escapes: the cell 'a\nb\tc\0' with backslash sequences is
    // read as six characters, then written with the newline and the NUL escaped again but the tab
    // left raw. The expected value passes the length 6, since a string built from the bare literal
    // would stop at the NUL. Expressions are written in parentheses, as in DEFAULT (uuid()),
    // except for the current timestamp, which stays bare.
    ColumnCase cases[] = {
        // MySQL 8
        {"default generated with on update",
         my,
         {"t", "timestamp", "NO", "CURRENT_TIMESTAMP", "DEFAULT_GENERATED on update CURRENT_TIMESTAMP", "",
          "", N},
         DV::expression("CURRENT_TIMESTAMP"),
         "`t` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"},
        {"auto increment",
         my,
         {"id", "int", "NO", N, "auto_increment", "", "", N},
         DV::none(),
         "`id` int NOT NULL AUTO_INCREMENT"},
        {"stored generated",
         my,
         {"g", "int", "YES", N, "STORED GENERATED", "", "(`a` + 1)", N},
         DV::null(),
         "`g` int GENERATED ALWAYS AS ((`a` + 1)) STORED"},
        {"virtual generated",
         my,
         {"g", "int", "YES", N, "VIRTUAL GENERATED", "", "`a`", N},
         DV::null(),
         "`g` int GENERATED ALWAYS AS (`a`) VIRTUAL"},
        {"not null without default",
         my,
         {"n", "int", "NO", N, "", "", "", N},
         DV::none(),
         "`n` int NOT NULL"},
        {"nullable without default",
         my,
         {"n", "int", "YES", N, "", "", "", N},
         DV::null(),
         "`n` int NULL DEFAULT NULL"},
        {"default 0",
         my,
         {"n", "int", "NO", "0", "", "", "", N},
         DV::value("0"),
         "`n` int NOT NULL DEFAULT '0'"},
        {"text default unquoted",
         my,
         {"s", "varchar(9)", "NO", "it's", "", "", "", N},
         DV::value("it's"),
         "`s` varchar(9) NOT NULL DEFAULT 'it''s'"},
        {"own collation and comment",
         my,
         {"s", "text", "YES", N, "", "x", N, "utf8mb4_bin"},
         DV::null(),
         "`s` text COLLATE utf8mb4_bin NULL DEFAULT NULL COMMENT 'x'"},
        {"table's collation dropped",
         my,
         {"s", "text", "YES", N, "", "", N, "utf8mb4_general_ci"},
         DV::null(),
         "`s` text NULL DEFAULT NULL"},
        {"on update with auto_increment in extra",
         my,
         {"t", "int", "NO", N, "on update now() auto_increment", "", "", N},
         DV::none(),
         "`t` int NOT NULL ON UPDATE NOW() AUTO_INCREMENT"},
        {"all cells NULL", my, {N, N, N, N, N, N, N, N, N}, DV::none(), "``  NOT NULL"},
        // MariaDB
        {"quoted text",
         maria,
         {"a", "varchar(20)", "YES", "'it''s \\\\ x'", "", "", N, N},
         DV::value("it's \\ x"),
         "`a` varchar(20) NULL DEFAULT 'it''s \\\\ x'"},
        {"escapes",
         maria,
         {"a", "varchar(20)", "NO", "'a\\nb\\tc\\0'", "", "", N, N},
         DV::value(std::string("a\nb\tc\0", 6)),
         "`a` varchar(20) NOT NULL DEFAULT 'a\\nb\tc\\0'"},
        {"empty text",
         maria,
         {"a", "varchar(20)", "NO", "''", "", "", N, N},
         DV::value(""),
         "`a` varchar(20) NOT NULL DEFAULT ''"},
        {"the text NULL",
         maria,
         {"c", "int(11)", "YES", "NULL", "", "", N, N},
         DV::null(),
         "`c` int(11) NULL DEFAULT NULL"},
        {"the text 'NULL' is a value",
         maria,
         {"c", "varchar(4)", "YES", "'NULL'", "", "", N, N},
         DV::value("NULL"),
         "`c` varchar(4) NULL DEFAULT 'NULL'"},
        {"no default", maria, {"d", "int(11)", "NO", N, "", "", N, N}, DV::none(), "`d` int(11) NOT NULL"},
        {"number",
         maria,
         {"b", "int(11)", "YES", "0", "", "", N, N},
         DV::value("0"),
         "`b` int(11) NULL DEFAULT '0'"},
        {"decimal",
         maria,
         {"j", "decimal(10,2)", "YES", "-1.50", "", "", N, N},
         DV::value("-1.50"),
         "`j` decimal(10,2) NULL DEFAULT '-1.50'"},
        {"exponent",
         maria,
         {"o", "double", "YES", "1e-5", "", "", N, N},
         DV::value("1e-5"),
         "`o` double NULL DEFAULT '1e-5'"},
        {"current_timestamp()",
         maria,
         {"e", "timestamp", "NO", "current_timestamp()", "on update current_timestamp()", "", N, N},
         DV::expression("current_timestamp()"),
         "`e` timestamp NOT NULL DEFAULT current_timestamp() ON UPDATE CURRENT_TIMESTAMP()"},
        {"function",
         maria,
         {"f", "char(36)", "YES", "uuid()", "", "", N, N},
         DV::expression("uuid()"),
         "`f` char(36) NULL DEFAULT (uuid())"},
        {"bit literal",
         maria,
         {"i", "bit(3)", "YES", "b'101'", "", "", N, N},
         DV::expression("b'101'"),
         "`i` bit(3) NULL DEFAULT (b'101')"},
        {"expression starting with a quote",
         maria,
         {"s", "varchar(9)", "YES", "'a' || 'b'", "", "", N, N},
         DV::expression("'a' || 'b'"),
         "`s` varchar(9) NULL DEFAULT ('a' || 'b')"},
        {"virtual",
         maria,
         {"g", "int(11)", "YES", N, "VIRTUAL GENERATED", "", "`b` + 1", N},
         DV::null(),
         "`g` int(11) GENERATED ALWAYS AS (`b` + 1) VIRTUAL"},
        {"auto increment",
         maria,
         {"id", "int(10) unsigned", "NO", N, "auto_increment", "", N, N},
         DV::none(),
         "`id` int(10) unsigned NOT NULL AUTO_INCREMENT"},
    };
    // The table's collation matters to the cases: a column with utf8mb4_general_ci loses its
    // COLLATE clause because it matches this row, while utf8mb4_bin differs and is written.
    Cells info{"InnoDB", "utf8mb4", "utf8mb4_general_ci", ""};
    for (auto& c : cases) {
        TableDesign d = TableDesign::build("s", "t", info, {c.row}, {}, {}, c.server);
        // A wrong count ends the whole test and not just this case, since columns[0] would be out
        // of range.
        ASSERT_EQ(d.columns.size(), 1u) << c.name;
        EXPECT_EQ(d.columns[0].defaultValue, c.defaultValue) << c.name;
        EXPECT_EQ(d.columns[0].definition(), c.definition) << c.name;
    }
}

TEST(DesignLoader, IndexesKeysAndOptions) {
    // Rows that share a name add up to one index, with its columns in row order. NON_UNIQUE "0"
    // gives a unique key, or the primary key under the name PRIMARY, and a NULL there gives a
    // plain one. SUB_PART becomes a prefix length for `ix` (10) but is dropped for FULLTEXT and
    // SPATIAL, and a COLLATION of D becomes DESC. A row without an index name or a column name
    // adds nothing, so eleven rows end as six indexes.
    std::vector<Cells> idx{
        {"PRIMARY", "0", "BTREE", "a", N, "A"},
        {"PRIMARY", "0", "BTREE", "b", N, "A"},
        {"ft", "1", "FULLTEXT", "body", "1", N},
        {"ix", N, "BTREE", "body", "10", "A"},
        {"ix", N, "BTREE", "a", N, "D"},
        {"ix", N, "BTREE", "b", N, "A"},
        {"sp", "1", "SPATIAL", "geo", "32", "A"},
        {"uq", "0", "HASH", "a", N, N},
        {N, "0", "BTREE", "a", N, N},
        {"skipped", "0", "BTREE", N, N, N},
        {"old", "1", "BTREE", "a"},  // a recorded row without prefix and order cells
    };
    // The first row of a key settles the referenced table and the rules; later rows add just a
    // column pair. So `fk` still points to `p` with CASCADE and SET NULL, although its second row
    // says otherwise. NULL rules are read as RESTRICT, a NULL referenced table as an empty name,
    // and `fk3` vanishes because its one row has no local column.
    std::vector<Cells> fks{
        {"fk", "a", "s", "p", "x", "CASCADE", "SET NULL"},
        {"fk", "b", "other", "elsewhere", "y", "RESTRICT", "RESTRICT"},
        {"fk2", "a", N, N, "x", N, N},
        {"fk3", N, "s", "p", "x", N, N},
    };
    // Built without an options row or columns: indexes and keys do not need their columns to be
    // present in the design.
    TableDesign d = TableDesign::build("s", "t", {}, {}, idx, fks);
    // With no options row the engine and charset fall back to fixed defaults, while the collation
    // and comment stay empty.
    EXPECT_EQ(d.engine, "InnoDB");
    EXPECT_EQ(d.charset, "utf8mb4");
    EXPECT_EQ(d.collation, "");
    EXPECT_EQ(d.comment, "");
    // Gathered into one list, so that the comparison also covers the order of the indexes and the
    // absence of the skipped rows.
    std::vector<std::string> defs;
    for (auto& i : d.indexes) defs.push_back(i.definition());
    EXPECT_EQ(defs,
              (std::vector<std::string>{"PRIMARY KEY (`a`, `b`)", "FULLTEXT KEY `ft` (`body`)",
                                        "KEY `ix` (`body`(10), `a` DESC, `b`)", "SPATIAL KEY `sp` (`geo`)",
                                        "UNIQUE KEY `uq` (`a`)", "KEY `old` (`a`)"}));
    ASSERT_EQ(d.foreignKeys.size(), 2u);
    // The referenced schema "s" is the design's own, so `p` is written without a qualifier.
    EXPECT_EQ(d.foreignKeys[0].definition(),
              "CONSTRAINT `fk` FOREIGN KEY (`a`, `b`) REFERENCES `p` (`x`, `y`) ON DELETE CASCADE ON UPDATE "
              "SET NULL");
    EXPECT_EQ(d.foreignKeys[1].definition(),
              "CONSTRAINT `fk2` FOREIGN KEY (`a`) REFERENCES `` (`x`) ON DELETE RESTRICT ON UPDATE RESTRICT");

    // A table without rows is not an error. The result has originalName set like that of a real
    // table, so the empty column list is what tells that nothing was found.
    TableDesign missing = TableDesign::build("s", "nothing", {}, {}, {}, {});
    EXPECT_EQ(missing.name, "nothing");
    EXPECT_EQ(missing.originalName, std::optional<std::string>("nothing"));
    EXPECT_TRUE(missing.columns.empty() && missing.indexes.empty() && missing.foreignKeys.empty());
}

TEST(DesignLoader, Statements) {
    // The SELECT lists are a contract with TableDesign::build, which takes cells by position: a
    // column added or moved in the SQL has to be moved in the reader too. The LEFT JOIN keeps the
    // table's row even when no character set matches its collation. The quote in s' is doubled
    // inside the literal.
    EXPECT_EQ(DesignLoader::tableOptionsSQL("s'", "t"),
              "SELECT T.ENGINE, CCSA.CHARACTER_SET_NAME, T.TABLE_COLLATION, T.TABLE_COMMENT\n"
              "FROM information_schema.TABLES T\n"
              "LEFT JOIN information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA ON "
              "CCSA.COLLATION_NAME = T.TABLE_COLLATION\n"
              "WHERE T.TABLE_SCHEMA = 's''' AND T.TABLE_NAME = 't'");
    // The first eight columns come in the order of ColumnCase::row, with DATA_TYPE last. Sorting
    // by ORDINAL_POSITION gives the design its columns in table order.
    EXPECT_EQ(DesignLoader::columnsSQL("s", "t"),
              "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT, "
              "GENERATION_EXPRESSION, "
              "COLLATION_NAME, DATA_TYPE\n"
              "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 's' AND TABLE_NAME = 't' ORDER BY "
              "ORDINAL_POSITION");
    // The comparison INDEX_NAME = 'PRIMARY' yields 1 or 0, so DESC brings the primary key to the
    // front. SEQ_IN_INDEX has to be the last sort key, because the builder appends index columns
    // as the rows arrive.
    EXPECT_EQ(DesignLoader::indexesSQL("s", "t"),
              "SELECT INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SUB_PART, COLLATION FROM "
              "information_schema.STATISTICS\n"
              "WHERE TABLE_SCHEMA = 's' AND TABLE_NAME = 't' ORDER BY INDEX_NAME = 'PRIMARY' DESC, "
              "INDEX_NAME, SEQ_IN_INDEX");
    // KEY_COLUMN_USAGE also lists primary and unique keys, which the IS NOT NULL condition filters
    // out. The backslash in the table name is doubled, or it would escape the closing quote of the
    // literal.
    EXPECT_EQ(
        DesignLoader::foreignKeysSQL("s", "t\\"),
        "SELECT K.CONSTRAINT_NAME, K.COLUMN_NAME, K.REFERENCED_TABLE_SCHEMA, K.REFERENCED_TABLE_NAME, "
        "K.REFERENCED_COLUMN_NAME, "
        "R.DELETE_RULE, R.UPDATE_RULE\n"
        "FROM information_schema.KEY_COLUMN_USAGE K\n"
        "JOIN information_schema.REFERENTIAL_CONSTRAINTS R ON R.CONSTRAINT_SCHEMA = K.CONSTRAINT_SCHEMA AND "
        "R.CONSTRAINT_NAME = "
        "K.CONSTRAINT_NAME\n"
        "WHERE K.TABLE_SCHEMA = 's' AND K.TABLE_NAME = 't\\\\' AND K.REFERENCED_TABLE_NAME IS NOT NULL\n"
        "ORDER BY K.CONSTRAINT_NAME, K.ORDINAL_POSITION");
    // The schema-wide form puts TABLE_NAME first, so its other cells sit one place further on than
    // in tableOptionsSQL. The TABLE_TYPE condition keeps views out.
    EXPECT_EQ(DesignLoader::schemaTableOptionsSQL("s"),
              "SELECT T.TABLE_NAME, T.ENGINE, CCSA.CHARACTER_SET_NAME, T.TABLE_COLLATION, T.TABLE_COMMENT\n"
              "FROM information_schema.TABLES T\n"
              "LEFT JOIN information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA ON "
              "CCSA.COLLATION_NAME = T.TABLE_COLLATION\n"
              "WHERE T.TABLE_SCHEMA = 's' AND T.TABLE_TYPE = 'BASE TABLE'");
    // TABLE_NAME leads both the list and the sort order, which keeps the rows of one table
    // together; within a table the order is that of indexesSQL.
    EXPECT_EQ(DesignLoader::schemaIndexesSQL("s"),
              "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SUB_PART, COLLATION FROM "
              "information_schema.STATISTICS\n"
              "WHERE TABLE_SCHEMA = 's' ORDER BY TABLE_NAME, INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME, "
              "SEQ_IN_INDEX");
    // The number in front says 5.5.5, so the version cannot be told from the leading digits and
    // the word MariaDB has to decide. The texts without it, the empty one included, count as
    // MySQL.
    EXPECT_EQ(DesignLoader::serverOf("5.5.5-10.11.19-MariaDB-0+deb12u1"), Server::mariadb);
    EXPECT_EQ(DesignLoader::serverOf("8.0.36"), Server::mysql);
    EXPECT_EQ(DesignLoader::serverOf(""), Server::mysql);
}

// SHOW CREATE TABLE as MariaDB 10.11 writes it, folded into the design of the same table's rows.
TEST(DesignLoader, CreateTextCarriesWhatRowsDoNotTell) {
    // These rows have the ninth cell, DATA_TYPE. The columns `j` and `t` look alike here, both
    // longtext with utf8mb4_bin; their CHECK clauses in the text below are what sets them apart.
    std::vector<Cells> cols{
        {"id", "int(11)", "NO", N, "", "", N, N, "int"},
        {"c", "int(11)", "YES", "NULL", "", "x", N, N, "int"},
        {"v", "int(11)", "YES", "NULL", "INVISIBLE", "", N, N, "int"},
        {"j", "longtext", "YES", "NULL", "", "", N, "utf8mb4_bin", "longtext"},
        {"t", "longtext", "YES", "NULL", "", "", N, "utf8mb4_bin", "longtext"},
        {"g", "int(11)", "YES", N, "VIRTUAL GENERATED, INVISIBLE", "", "`id` + 1", N, "int"},
        {"d", "int(11)", "YES", "(1 + 1)", "", "", N, N, "int"},
    };
    // Rows of four cells, without prefix and order. The prefix `t`(10) of `ik` therefore stands in
    // the text alone.
    std::vector<Cells> idx{
        {"PRIMARY", "0", "BTREE", "id"}, {"i2", "1", "BTREE", "c"}, {"ik", "1", "HASH", "t"}};
    // The text is laid out to defeat simple splitting: a comma inside the comment 'a, b', an
    // unclosed parenthesis inside 'kc, (x', nested parentheses in a key's column list, and a comma
    // that opens a line in place of ending one. A parser has to follow quotes and nesting to find
    // where an entry ends.
    const char* text =
        "CREATE TABLE `t` (\n"
        "  `id` int(11) NOT NULL,\n"
        "  `c` int(11) DEFAULT NULL COMMENT 'x' CHECK (`c` > 0),\n"
        "  `v` int(11) INVISIBLE DEFAULT NULL,\n"
        "  `j` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL CHECK (json_valid(`j`)),\n"
        "  `t` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL CHECK (json_valid(`j`)),\n"
        "  `g` int(11) GENERATED ALWAYS AS (`id` + 1) VIRTUAL INVISIBLE,\n"
        "  `d` int(11) DEFAULT (1 + 1) COMMENT 'a, b' CHECK (`d` <> -1),\n"
        "  `gone` int(11) DEFAULT NULL,\n"
        "  PRIMARY KEY (`id`),\n"
        "  KEY `i2` (`c`) IGNORED,\n"
        "  KEY `ik` (`t`(10)) USING HASH COMMENT 'kc, (x'\n"
        "  ,CONSTRAINT `tc` CHECK (`c` < 100),\n"
        "  CONSTRAINT `fk` FOREIGN KEY (`c`) REFERENCES `p` (`id`)\n"
        ") ENGINE=InnoDB AUTO_INCREMENT=1000 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci MAX_ROWS=10 "
        "COMMENT='it''s' WITH SYSTEM VERSIONING\n"
        " PARTITION BY HASH (`id`)\nPARTITIONS 2";
    // The rows come first and the text second: carryCreateText changes an existing design,
    // matching the entries of the text to its columns and indexes by name.
    TableDesign d = TableDesign::build("s", "t", {"InnoDB", "utf8mb4", "utf8mb4_general_ci", "it's"}, cols,
                                       idx, {}, Server::mariadb);
    // The false says that names are not in double quotes. The fourth argument is left out, and
    // with its default the AUTO_INCREMENT counter is kept.
    DesignLoader::carryCreateText(d, text, false);
    std::vector<std::string> attributes, types;
    for (auto& c : d.columns) {
        attributes.push_back(c.attributes);
        types.push_back(c.type);
    }
    // Clauses the rows already gave are removed and the rest stays. For `d` the text has DEFAULT
    // (1 + 1), COMMENT 'a, b' and a CHECK, and the CHECK alone remains. The check on `j` is gone
    // too, since it turned into the json type.
    EXPECT_EQ(attributes,
              (std::vector<std::string>{"", "CHECK (`c` > 0)", "INVISIBLE", "", "CHECK (json_valid(`j`))",
                                        "INVISIBLE", "CHECK (`d` <> -1)"}));
    EXPECT_EQ(types, (std::vector<std::string>{"int(11)", "int(11)", "int(11)", "json", "longtext", "int(11)",
                                               "int(11)"}))
        << "only a column checked by json_valid of itself is JSON";
    // The row gave utf8mb4_bin, which has to go when the type becomes json, or the definition
    // would carry a COLLATE clause.
    EXPECT_EQ(d.columns[3].collation, "");
    // What follows the closing parenthesis of the column list is kept word for word, quoted
    // comment included.
    EXPECT_EQ(d.indexes[1].options, "IGNORED");
    EXPECT_EQ(d.indexes[2].options, "USING HASH COMMENT 'kc, (x'");
    // The FOREIGN KEY entry of the text lands neither here nor in notCarried: foreign keys are
    // taken from the rows.
    EXPECT_EQ(d.constraints, std::vector<std::string>{"CONSTRAINT `tc` CHECK (`c` < 100)"});
    // ENGINE, the charset, the collation and the comment are left out, as the design has fields of
    // its own for them. The others keep their order from the text.
    EXPECT_EQ(d.moreOptions, "AUTO_INCREMENT=1000 MAX_ROWS=10 WITH SYSTEM VERSIONING");
    // The partition clause is split from the options, without its leading space but with its inner
    // line break.
    EXPECT_EQ(d.partitioning, "PARTITION BY HASH (`id`)\nPARTITIONS 2");
    // An entry whose column is not in the rows is kept as text, so a caller can tell what the
    // design leaves out.
    EXPECT_EQ(d.notCarried, std::vector<std::string>{"`gone` int(11) DEFAULT NULL"});
    // Ten is the sum of five column attributes, two index options, one constraint, the further
    // options and the partitioning. The entry in notCarried is not among them.
    EXPECT_EQ(d.carried().size(), 10u);
    EXPECT_EQ(d.columns[3].definition(), "`j` json NULL DEFAULT NULL");
    TableDesign schemaWide = TableDesign::build("s", "t", {}, cols, idx, {}, Server::mariadb);
    // The last false leaves out the AUTO_INCREMENT counter, and the other options stay as before.
    DesignLoader::carryCreateText(schemaWide, text, false, false);
    EXPECT_EQ(schemaWide.moreOptions, "MAX_ROWS=10 WITH SYSTEM VERSIONING") << "no counter";

    // Under ANSI_QUOTES the server quotes names with double quotes.
    TableDesign ansi = TableDesign::build("s", "t", {}, {cols[1]}, {}, {}, Server::mariadb);
    // With the flag set, "c" is read as a name and finds the column. INVISIBLE stands after the
    // default here and before it in `v` above, so its place among the clauses must not matter.
    DesignLoader::carryCreateText(ansi, "CREATE TABLE \"t\" (\n  \"c\" int(11) DEFAULT NULL INVISIBLE\n)",
                                  true);
    EXPECT_EQ(ansi.columns[0].attributes, "INVISIBLE");

    // Texts that are not a table leave the design alone.
    for (const char* odd : {"", "CREATE TABLE `t`", "CREATE TABLE `t` (",
                            "CREATE VIEW `v` AS SELECT concat(`c`, `v`) AS `x`", ")))((("}) {
        // A fresh design for each text, so that something carried from one cannot be blamed on the
        // next.
        TableDesign plain = TableDesign::build("s", "t", {}, cols, idx, {}, Server::mariadb);
        // The texts end before, at or just after the opening parenthesis, or close more than they
        // open, and none of them may make the parser run past the end. The view is the subtle one:
        // its parentheses hold `c` and `v`, both real columns of this design, yet they are not a
        // column list.
        DesignLoader::carryCreateText(plain, odd, false);
        EXPECT_TRUE(plain.carried().empty()) << odd;
    }
}

TEST(DesignLoader, SessionReadingAndBinaryDefaults) {
    // Mode names match in any letter case, as the lower-case no_backslash_escapes shows.
    auto r = DesignLoader::readingOf("STRICT_TRANS_TABLES,no_backslash_escapes,ANSI_QUOTES");
    EXPECT_EQ(r.literalMode, SQL::LiteralMode::noBackslashEscapes);
    EXPECT_TRUE(r.ansiQuotes);
    // The list is compared name by name: NO_ANSI_QUOTES_LIKE contains ANSI_QUOTES but must not
    // switch it on.
    r = DesignLoader::readingOf("STRICT_TRANS_TABLES,NO_ANSI_QUOTES_LIKE");
    EXPECT_EQ(r.literalMode, SQL::LiteralMode::backslashEscapes);
    EXPECT_FALSE(r.ansiQuotes);
    // The one-row table O joined ON FALSE gives one row whatever the real table holds, so defaults
    // can be asked of an empty table too. HEX turns binary bytes into plain text for the trip. In
    // names the backtick is doubled, so t` becomes `t```, while a single quote needs no escape.
    EXPECT_EQ(DesignLoader::binaryDefaultsSQL("s", "t`", {"a", "b'"}),
              "SELECT HEX(DEFAULT(T.`a`)), HEX(DEFAULT(T.`b'`)) FROM (SELECT 1) AS O LEFT JOIN `s`.`t```"
              " AS T ON FALSE");
    EXPECT_EQ(DesignLoader::showCreateSQL("s", "t`"), "SHOW CREATE TABLE `s`.`t```");
}

}  // namespace
}  // namespace quarn
