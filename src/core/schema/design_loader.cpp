/*
 * Builds TableDesign objects from information_schema rows, for one table or for the base tables of
 * a whole schema. load and loadAll both read the server kind and the session's sql_mode first, run
 * four queries (options, columns, index columns, foreign-key columns) and hand the rows to build,
 * which reads cells by position. The schema-wide queries put TABLE_NAME in front and loadAll cuts
 * it off again, so a change to one select list has to be made in its twin and in the row readers.
 * SHOW CREATE TABLE then adds what rows leave out: load asks for it whenever there are columns,
 * loadAll only for tables that need it.
 */
#include "core/schema/design_loader.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "core/schema/row_cells.h"
#include "core/schema/schema_catalog.h"
#include "core/sql/sql.h"

namespace quarn {
namespace {

using Cells = QueryResult::Cells;
using Rows = std::vector<Cells>;
using schema_rows::cell;
// A using declaration cannot rename a function, so a constant pointer to it carries the shorter
// name.
constexpr auto joinLines = schema_rows::joinedLines;
using schema_rows::lowerASCII;
using schema_rows::text;
using schema_rows::upperASCII;

// Accepts an optional sign, digits with an optional point, and an optional exponent, and requires
// the whole text to be used up. "-1.5e3", "5." and ".5" pass; "1 + 1" stops at the blank and
// fails.
bool isNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so a lone "+" or "." ends here.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
        // An exponent mark needs digits of its own: "1e" and "1e+" are no numbers.
        if (exponent == 0) return false;
    }
    return i == s.size();
}

// The LEFT JOIN keeps a table whose collation is NULL or has no match; its character set then
// comes back as NULL instead of the table dropping out of the result.
const std::string optionsFrom =
    "FROM information_schema.TABLES T\n"
    "LEFT JOIN information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA ON CCSA.COLLATION_NAME = "
    "T.TABLE_COLLATION";
// The rules for DELETE and UPDATE are in REFERENTIAL_CONSTRAINTS while the column pairs are in
// KEY_COLUMN_USAGE, so each pair's row repeats the rules of its key.
const std::string keysFrom =
    "FROM information_schema.KEY_COLUMN_USAGE K\n"
    "JOIN information_schema.REFERENTIAL_CONSTRAINTS R ON R.CONSTRAINT_SCHEMA = K.CONSTRAINT_SCHEMA AND "
    "R.CONSTRAINT_NAME = K.CONSTRAINT_NAME";

// Rows grouped by their first cell (NULL or no cell: ""), the first cell taken off, server order kept.
std::unordered_map<std::string, Rows> groupedByTable(Rows rows) {
    std::unordered_map<std::string, Rows> out;
    for (auto& row : rows) {
        // The key has to be copied out before the erase below destroys the cell it comes from.
        std::string key = row.empty() ? std::string() : row[0].value_or("");
        // With TABLE_NAME gone, the remaining cells sit where the single-table queries have them,
        // and the same row readers serve both.
        if (!row.empty()) row.erase(row.begin());
        out[key].push_back(std::move(row));
    }
    return out;
}

}  // namespace

namespace DesignLoader {

std::string tableOptionsSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT T.ENGINE, CCSA.CHARACTER_SET_NAME, T.TABLE_COLLATION, T.TABLE_COMMENT", optionsFrom,
         "WHERE T.TABLE_SCHEMA = " + SQL::literal(schema) + " AND T.TABLE_NAME = " + SQL::literal(table)});
}
// columnOf and defaultOf read these cells by number: 3 is COLUMN_DEFAULT, 4 is EXTRA, 7 is
// COLLATION_NAME. DATA_TYPE, cell 8, is there for isBinaryType, which needs the bare type name
// without a length.
std::string columnsSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT, "
         "GENERATION_EXPRESSION, COLLATION_NAME, DATA_TYPE",
         "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + SQL::literal(schema) +
             " AND TABLE_NAME = " + SQL::literal(table) + " ORDER BY ORDINAL_POSITION"});
}
// The comparison with 'PRIMARY' yields 1 or 0, so descending order puts the primary key first.
// SEQ_IN_INDEX has to come last in the ordering, since addIndexRow appends columns in the order
// the rows arrive.
std::string indexesSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SUB_PART, COLLATION FROM "
         "information_schema.STATISTICS",
         "WHERE TABLE_SCHEMA = " + SQL::literal(schema) + " AND TABLE_NAME = " + SQL::literal(table) +
             " ORDER BY INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME, SEQ_IN_INDEX"});
}
// KEY_COLUMN_USAGE lists primary and unique keys too; those have no referenced table and are
// filtered out. ORDINAL_POSITION keeps the column pairs of a composite key in their declared
// order, which addForeignKeyRow relies on.
std::string foreignKeysSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT K.CONSTRAINT_NAME, K.COLUMN_NAME, K.REFERENCED_TABLE_SCHEMA, K.REFERENCED_TABLE_NAME, "
         "K.REFERENCED_COLUMN_NAME, R.DELETE_RULE, R.UPDATE_RULE",
         keysFrom,
         "WHERE K.TABLE_SCHEMA = " + SQL::literal(schema) + " AND K.TABLE_NAME = " + SQL::literal(table) +
             " AND K.REFERENCED_TABLE_NAME IS NOT NULL",
         "ORDER BY K.CONSTRAINT_NAME, K.ORDINAL_POSITION"});
}

// Views have rows in information_schema.TABLES as well, so the type filter keeps them out. Since
// loadAll walks these rows, column rows that belong to a view are grouped but never looked up.
std::string schemaTableOptionsSQL(const std::string& schema) {
    return joinLines(
        {"SELECT T.TABLE_NAME, T.ENGINE, CCSA.CHARACTER_SET_NAME, T.TABLE_COLLATION, T.TABLE_COMMENT",
         optionsFrom, "WHERE T.TABLE_SCHEMA = " + SQL::literal(schema) + " AND T.TABLE_TYPE = 'BASE TABLE'"});
}
std::string schemaColumnsSQL(const std::string& schema) {
    return joinLines(
        {"SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT, "
         "GENERATION_EXPRESSION, COLLATION_NAME, DATA_TYPE",
         "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + SQL::literal(schema) +
             " ORDER BY TABLE_NAME, ORDINAL_POSITION"});
}
std::string schemaIndexesSQL(const std::string& schema) {
    return joinLines(
        {"SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SUB_PART, COLLATION FROM "
         "information_schema.STATISTICS",
         "WHERE TABLE_SCHEMA = " + SQL::literal(schema) +
             " ORDER BY TABLE_NAME, INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME, SEQ_IN_INDEX"});
}
std::string schemaForeignKeysSQL(const std::string& schema) {
    return joinLines(
        {"SELECT K.TABLE_NAME, K.CONSTRAINT_NAME, K.COLUMN_NAME, K.REFERENCED_TABLE_SCHEMA, "
         "K.REFERENCED_TABLE_NAME, K.REFERENCED_COLUMN_NAME, R.DELETE_RULE, R.UPDATE_RULE",
         keysFrom,
         "WHERE K.TABLE_SCHEMA = " + SQL::literal(schema) + " AND K.REFERENCED_TABLE_NAME IS NOT NULL",
         "ORDER BY K.TABLE_NAME, K.CONSTRAINT_NAME, K.ORDINAL_POSITION"});
}

TableDesign::Server serverOf(std::string_view version) {
    return lowerASCII(version).find("mariadb") != std::string::npos ? TableDesign::Server::mariadb
                                                                    : TableDesign::Server::mysql;
}

// The bare text NULL is tested first. A string default that spells NULL arrives with its quotes,
// does not match that test, and becomes a value in the next step.
std::optional<ColumnDef::DefaultValue> mariaDBDefault(const std::string& columnDefault) {
    if (columnDefault == "NULL") return std::nullopt;
    if (auto value = SchemaSQL::unquoted(columnDefault)) return ColumnDef::DefaultValue::value(*value);
    if (isNumber(columnDefault)) return ColumnDef::DefaultValue::value(columnDefault);
    return ColumnDef::DefaultValue::expression(columnDefault);
}

}  // namespace DesignLoader

namespace {

// name and originalName start out equal. build may pass an empty row when the options query found
// nothing, which is why engine and character set come with fallbacks.
TableDesign tableOf(const std::string& schema, const std::string& table, const Cells& info) {
    TableDesign d;
    d.schema = schema;
    d.name = table;
    d.originalName = table;
    d.engine = text(info, 0, "InnoDB");
    d.charset = text(info, 1, "utf8mb4");
    d.collation = text(info, 2);
    d.comment = text(info, 3);
    return d;
}

// Chooses the kind of default from COLUMN_DEFAULT, EXTRA and the server. MariaDB writes defaults
// as SQL text, so mariaDBDefault has to take the quotes off; for MySQL the text is used as it
// stands, and "default_generated" in EXTRA marks an expression. Expects `extra` already in lower
// case.
ColumnDef::DefaultValue defaultOf(const Cells& row, const std::string& extra, bool nullable,
                                  TableDesign::Server server) {
    if (const auto& def = cell(row, 3)) {
        if (server == TableDesign::Server::mariadb) {
            // When MariaDB reports the text NULL, nothing is returned here and the last line
            // decides by nullability.
            if (auto given = DesignLoader::mariaDBDefault(*def)) return *given;
        } else if (extra.find("default_generated") != std::string::npos) {
            return ColumnDef::DefaultValue::expression(*def);
        } else {
            return ColumnDef::DefaultValue::value(*def);
        }
    }
    // No default given: a nullable column has an implicit NULL, a NOT NULL column has no default
    // at all.
    return nullable ? ColumnDef::DefaultValue::null() : ColumnDef::DefaultValue::none();
}

// EXTRA is lowered once because the searches below, and the one in defaultOf, look for lower-case
// words. The table's collation must already be known, as it decides whether the column's own is
// kept.
ColumnDef columnOf(const Cells& row, const std::string& tableCollation, TableDesign::Server server) {
    ColumnDef c;
    std::string extra = lowerASCII(text(row, 4));
    c.originalName = cell(row, 0);
    c.name = text(row, 0);
    c.type = text(row, 1);
    c.nullable = schema_rows::is(row, 2, "YES");
    c.defaultValue = defaultOf(row, extra, c.nullable, server);
    c.autoIncrement = extra.find("auto_increment") != std::string::npos;
    // The 10 skips "on update " itself. From "default_generated on update current_timestamp(3)"
    // the design gets "CURRENT_TIMESTAMP(3)".
    if (auto at = extra.find("on update "); at != std::string::npos) {
        std::string rest = upperASCII(extra.substr(at + 10));
        // What follows "on update" runs to the end of EXTRA, so an AUTO_INCREMENT behind it is cut
        // out; 15 is the length of the word with its leading blank.
        for (std::size_t p; (p = rest.find(" AUTO_INCREMENT")) != std::string::npos;) rest.erase(p, 15);
        c.onUpdate = std::string(schema_rows::trimBlanks(rest));
    }
    c.comment = text(row, 5);
    c.generated = text(row, 6);
    c.stored = extra.find("stored generated") != std::string::npos;
    c.collation = text(row, 7);
    // An empty collation means the column follows its table. takeJSONCheck reads it that way and
    // falls back to the table's collation.
    if (c.collation == tableCollation) c.collation.clear();
    return c;
}

// Order matters: a primary key is unique too, so its name is checked before NON_UNIQUE. Cell 0 is
// dereferenced unchecked; addIndexRow has already turned away rows without an index name.
IndexDef::Kind indexKindOf(const Cells& row) {
    std::string type = text(row, 2);
    if (*cell(row, 0) == "PRIMARY") return IndexDef::Kind::primary;
    if (type == "FULLTEXT") return IndexDef::Kind::fulltext;
    if (type == "SPATIAL") return IndexDef::Kind::spatial;
    if (schema_rows::is(row, 1, "0")) return IndexDef::Kind::unique;
    return IndexDef::Kind::index;
}

// One index column row: a new index, or the next column of the index an earlier row made.
void addIndexRow(const Cells& row, std::vector<IndexDef>& indexes) {
    // Without an index name or a column name the row cannot be placed, and it is skipped.
    if (!cell(row, 0) || !cell(row, 3)) return;
    const std::string& indexName = *cell(row, 0);
    IndexDef* index = nullptr;
    for (auto& i : indexes)
        if (i.name == indexName) index = &i;
    if (!index) {
        IndexDef i;
        i.originalName = indexName;
        i.name = indexName;
        i.kind = indexKindOf(row);
        indexes.push_back(std::move(i));
        index = &indexes.back();
    }
    // The pointer into the vector stays valid here, because nothing is added to `indexes` after it
    // is taken.
    index->columns.push_back(*cell(row, 3));
    // Prefix lengths and descending parts; full-text and spatial keys take neither.
    IndexDef::Part part;
    if (index->kind != IndexDef::Kind::fulltext && index->kind != IndexDef::Kind::spatial) {
        part.length = SchemaCatalog::parseInt64(cell(row, 4));
        part.descending = schema_rows::is(row, 5, "D");
    }
    // `parts` stays empty while all columns are plain, and otherwise is as long as `columns`. For
    // (a, b(10), c) it is empty after a, grows to two entries at b with a default one for a, and
    // gets a default third entry at c.
    if (part != IndexDef::Part{}) {
        index->parts.resize(index->columns.size());
        index->parts.back() = part;
    } else if (!index->parts.empty()) {
        index->parts.resize(index->columns.size());
    }
}

// One foreign-key column row: a new key, or the next column pair of the key an earlier row made.
void addForeignKeyRow(const Cells& row, const std::string& schema, std::vector<ForeignKeyDef>& keys) {
    // The key name and both column names are required, so `columns` and `refColumns` always grow
    // together and pair up by position.
    if (!cell(row, 0) || !cell(row, 1) || !cell(row, 4)) return;
    const std::string& keyName = *cell(row, 0);
    for (auto& k : keys)
        if (k.name == keyName) {
            k.columns.push_back(*cell(row, 1));
            k.refColumns.push_back(*cell(row, 4));
            return;
        }
    ForeignKeyDef k;
    k.originalName = keyName;
    k.name = keyName;
    k.columns = {*cell(row, 1)};
    k.refColumns = {*cell(row, 4)};
    k.refSchema = text(row, 2);
    // A reference inside the same schema is stored without a schema name: in schema shop, a key to
    // shop.users keeps refSchema empty, while one to crm.users keeps "crm".
    if (k.refSchema == schema) k.refSchema.clear();
    k.refTable = text(row, 3);
    k.onDelete = text(row, 5, "RESTRICT");
    k.onUpdate = text(row, 6, "RESTRICT");
    keys.push_back(std::move(k));
}

}  // namespace

TableDesign TableDesign::build(const std::string& schema, const std::string& table, const Cells& info,
                               const Rows& cols, const Rows& idx, const Rows& fks, Server server) {
    // Table options go first, since columnOf compares each column's collation with d.collation.
    TableDesign d = tableOf(schema, table, info);
    d.columns.reserve(cols.size());
    // One column is pushed for each row, in row order. readBinaryDefaults depends on this to match
    // rows and columns by index.
    for (auto& row : cols) d.columns.push_back(columnOf(row, d.collation, server));
    for (auto& row : idx) addIndexRow(row, d.indexes);
    for (auto& row : fks) addForeignKeyRow(row, schema, d.foreignKeys);
    return d;
}

namespace {

bool isBinaryType(const std::optional<std::string>& dataType) {
    static const std::array<std::string_view, 6> binary{"binary", "varbinary",  "tinyblob",
                                                        "blob",   "mediumblob", "longblob"};
    return dataType && std::find(binary.begin(), binary.end(), lowerASCII(*dataType)) != binary.end();
}

// Turns pairs of hexadecimal digits into bytes: "4A" gives 4 * 16 + 10 = 74, the letter J. NULL or
// an odd number of digits gives nothing. The digits themselves are not checked, so the input has
// to be the output of HEX().
std::optional<std::string> unhexed(const std::optional<std::string>& hex) {
    if (!hex || hex->size() % 2) return std::nullopt;
    // Characters above '9' are taken as letters; setting bit 0x20 lowers them, so both cases work.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i < hex->size(); i += 2)
        out += static_cast<char>(digit((*hex)[i]) * 16 + digit((*hex)[i + 1]));
    return out;
}

// The bytes of binary columns' constant defaults, which information_schema has replaced.
void readBinaryDefaults(MySQLClient& client, TableDesign& d, const Rows& cols) {
    std::vector<ColumnDef*> binary;
    std::vector<std::string> names;
    // The type comes from the row and the default from the design, so both lists are walked side
    // by side.
    for (std::size_t i = 0; i < cols.size() && i < d.columns.size(); ++i) {
        ColumnDef& c = d.columns[i];
        // Only constant values are replaced; expressions, NULL and absent defaults keep what build
        // gave them.
        if (c.defaultValue.kind != ColumnDef::DefaultValue::Kind::value || !isBinaryType(cell(cols[i], 8)))
            continue;
        binary.push_back(&c);
        names.push_back(c.name);
    }
    if (binary.empty()) return;
    // The result has one cell for each name in the same order, so cell i belongs to binary[i]. A
    // cell that cannot be decoded leaves that column's text as it was.
    QueryResult hex = client.query(DesignLoader::binaryDefaultsSQL(d.schema, d.name, names), 1);
    if (hex.rows.empty()) return;
    for (std::size_t i = 0; i < binary.size(); ++i)
        if (auto bytes = unhexed(cell(hex.rows[0], i))) binary[i]->defaultValue.text = *bytes;
}

// What SHOW CREATE TABLE and the binary defaults add to a design built from its rows.
void readServerText(MySQLClient& client, TableDesign& d, const Rows& cols, bool ansiQuotes,
                    bool withCounter) {
    // The second cell of the answer is the CREATE text. If no row comes back, the design keeps
    // what its rows gave it.
    auto create = client.query(DesignLoader::showCreateSQL(d.schema, d.name), 1);
    if (!create.rows.empty())
        DesignLoader::carryCreateText(d, text(create.rows[0], 1), ansiQuotes, withCounter);
    readBinaryDefaults(client, d, cols);
}

// Whether a table's column rows show what only the server's own text tells in full.
bool needsServerText(const Rows& cols) {
    // Looks for an invisible column, or a binary column with a default. MariaDB gives a NULL
    // default as the text NULL, which has no bytes to fetch and is not worth two more queries for
    // the table.
    return std::any_of(cols.begin(), cols.end(), [](const Cells& row) {
        return lowerASCII(text(row, 4)).find("invisible") != std::string::npos ||
               (isBinaryType(cell(row, 8)) && cell(row, 3) && *cell(row, 3) != "NULL");
    });
}

}  // namespace

namespace DesignLoader {

// UNION drops duplicates, so a table with both checks and options is listed once. loadAll runs
// this for MariaDB only: MySQL's CHECK_CONSTRAINTS has no TABLE_NAME and its STATISTICS has no
// IGNORED column.
std::string schemaCarriedTablesSQL(const std::string& schema) {
    const std::string s = SQL::literal(schema);
    return joinLines(
        {"SELECT TABLE_NAME FROM information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = " + s,
         "UNION SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + s +
             " AND CREATE_OPTIONS <> ''",
         "UNION SELECT TABLE_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " + s +
             " AND (INDEX_COMMENT <> '' OR IGNORED = 'YES')"});
}

SessionReading readingOf(std::string_view sqlMode) {
    SessionReading out;
    out.literalMode = SQL::literalMode(sqlMode);
    // Commas around the list let each mode be matched as a whole word: ",ANSI," is not found in
    // ",ANSI_QUOTES,STRICT_TRANS_TABLES,". The combined mode ANSI includes ANSI_QUOTES, so either
    // one counts.
    std::string modes = "," + upperASCII(sqlMode) + ",";
    out.ansiQuotes =
        modes.find(",ANSI_QUOTES,") != std::string::npos || modes.find(",ANSI,") != std::string::npos;
    return out;
}

std::string showCreateSQL(const std::string& schema, const std::string& table) {
    return "SHOW CREATE TABLE " + SQL::qualified(schema, table);
}

std::string binaryDefaultsSQL(const std::string& schema, const std::string& table,
                              const std::vector<std::string>& columns) {
    std::string out = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i)
        out += (i ? ", HEX(DEFAULT(T." : "HEX(DEFAULT(T.") + SQL::ident(columns[i]) + "))";
    // The one-row subquery joined ON FALSE yields exactly one row even for an empty table, and
    // reads no stored values; DEFAULT() needs only the column.
    return out + " FROM (SELECT 1) AS O LEFT JOIN " + SQL::qualified(schema, table) + " AS T ON FALSE";
}

}  // namespace DesignLoader

TableDesign TableDesign::load(MySQLClient& client, const std::string& schema, const std::string& table) {
    Server server = DesignLoader::serverOf(client.serverVersion());
    auto mode = client.query(DesignLoader::sqlModeSQL, 1);
    // sql_mode decides how quotes in the SHOW CREATE TABLE text are read, so it is fetched before
    // that text is parsed.
    auto session = DesignLoader::readingOf(mode.rows.empty() ? "" : text(mode.rows[0], 0));
    QueryResult info = client.query(DesignLoader::tableOptionsSQL(schema, table), DesignLoader::tableLimit);
    QueryResult cols = client.query(DesignLoader::columnsSQL(schema, table), DesignLoader::tableLimit);
    QueryResult idx = client.query(DesignLoader::indexesSQL(schema, table), DesignLoader::tableLimit);
    QueryResult fks = client.query(DesignLoader::foreignKeysSQL(schema, table), DesignLoader::tableLimit);
    TableDesign d = build(schema, table, info.rows.empty() ? Cells{} : info.rows.front(), cols.rows, idx.rows,
                          fks.rows, server);
    d.literalMode = session.literalMode;
    // Without column rows there is nothing to fold the server's text into, and SHOW CREATE TABLE
    // is not sent. The AUTO_INCREMENT counter is kept here, unlike in loadAll.
    if (!cols.rows.empty()) readServerText(client, d, cols.rows, session.ansiQuotes, true);
    return d;
}

std::map<std::string, TableDesign> TableDesign::loadAll(MySQLClient& client, const std::string& schema,
                                                        bool* truncated) {
    Server server = DesignLoader::serverOf(client.serverVersion());
    auto mode = client.query(DesignLoader::sqlModeSQL, 1);
    auto session = DesignLoader::readingOf(mode.rows.empty() ? "" : text(mode.rows[0], 0));
    QueryResult info = client.query(DesignLoader::schemaTableOptionsSQL(schema), DesignLoader::tableLimit);
    QueryResult cols = client.query(DesignLoader::schemaColumnsSQL(schema), DesignLoader::schemaRowLimit);
    QueryResult idx = client.query(DesignLoader::schemaIndexesSQL(schema), DesignLoader::schemaRowLimit);
    QueryResult fks = client.query(DesignLoader::schemaForeignKeysSQL(schema), DesignLoader::schemaRowLimit);
    // Set when any of the four row sets was cut off, in which case some designs may lack tables,
    // columns or keys. Callers that pass null are not told.
    if (truncated) *truncated = info.truncated || cols.truncated || idx.truncated || fks.truncated;
    // Only the tables that hold something the rows do not tell in full are read one by one.
    std::unordered_set<std::string> carrying;
    if (server == Server::mariadb)
        for (auto& row :
             client.query(DesignLoader::schemaCarriedTablesSQL(schema), DesignLoader::tableLimit).rows)
            if (cell(row, 0)) carrying.insert(*cell(row, 0));
    // The rows are moved out here, so cols, idx and fks must not be read for rows below this
    // point.
    auto colGroups = groupedByTable(std::move(cols.rows));
    auto idxGroups = groupedByTable(std::move(idx.rows));
    auto fkGroups = groupedByTable(std::move(fks.rows));
    // A table without indexes or foreign keys has no group. The lambda returns a reference, so the
    // empty list it falls back to has to outlive the call.
    static const Rows none;
    auto group = [](const std::unordered_map<std::string, Rows>& groups,
                    const std::string& name) -> const Rows& {
        auto found = groups.find(name);
        return found == groups.end() ? none : found->second;
    };
    std::map<std::string, TableDesign> out;
    for (auto& row : info.rows) {
        if (row.empty() || !row[0]) continue;
        const std::string name = *row[0];
        // Drops TABLE_NAME so that tableOf finds ENGINE in cell 0, as it does for a single table.
        Cells options(row.begin() + 1, row.end());
        const Rows& columns = group(colGroups, name);
        TableDesign d =
            build(schema, name, options, columns, group(idxGroups, name), group(fkGroups, name), server);
        d.literalMode = session.literalMode;
        // Each table read this way costs at least one more round trip, so the rows decide first
        // whether it is needed.
        if (carrying.contains(name) || needsServerText(columns))
            readServerText(client, d, columns, session.ansiQuotes, false);
        out.insert_or_assign(name, std::move(d));
    }
    return out;
}

}  // namespace quarn
