#include "core/schema/design_loader.h"

#include <unordered_map>

#include "core/schema/row_cells.h"
#include "core/schema/schema_catalog.h"
#include "core/sql/sql.h"

namespace quarn {
namespace {

using Cells = QueryResult::Cells;
using Rows = std::vector<Cells>;
using schema_rows::cell;
constexpr auto joinLines = schema_rows::joinedLines;
using schema_rows::lowerASCII;
using schema_rows::text;
using schema_rows::upperASCII;

// The text of a single-quoted literal that spans the whole input, as the server writes one.
std::optional<std::string> unquoted(std::string_view s) {
    if (s.size() < 2 || s.front() != '\'') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            if (i + 1 != s.size()) return std::nullopt;  // the literal ends early: an expression
            return out;
        }
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            switch (e) {
                case '0':
                    out += '\0';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'Z':
                    out += '\x1A';
                    break;
                default:
                    out += e;
                    break;
            }
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

bool isNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

const std::string optionsFrom =
    "FROM information_schema.TABLES T\n"
    "LEFT JOIN information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA ON CCSA.COLLATION_NAME = "
    "T.TABLE_COLLATION";
const std::string keysFrom =
    "FROM information_schema.KEY_COLUMN_USAGE K\n"
    "JOIN information_schema.REFERENTIAL_CONSTRAINTS R ON R.CONSTRAINT_SCHEMA = K.CONSTRAINT_SCHEMA AND "
    "R.CONSTRAINT_NAME = K.CONSTRAINT_NAME";

// Rows grouped by their first cell (NULL or no cell: ""), the first cell taken off, server order kept.
std::unordered_map<std::string, Rows> groupedByTable(Rows rows) {
    std::unordered_map<std::string, Rows> out;
    for (auto& row : rows) {
        std::string key = row.empty() ? std::string() : row[0].value_or("");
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
std::string columnsSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT, "
         "GENERATION_EXPRESSION, COLLATION_NAME, DATA_TYPE",
         "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + SQL::literal(schema) +
             " AND TABLE_NAME = " + SQL::literal(table) + " ORDER BY ORDINAL_POSITION"});
}
std::string indexesSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SUB_PART, COLLATION FROM "
         "information_schema.STATISTICS",
         "WHERE TABLE_SCHEMA = " + SQL::literal(schema) + " AND TABLE_NAME = " + SQL::literal(table) +
             " ORDER BY INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME, SEQ_IN_INDEX"});
}
std::string foreignKeysSQL(const std::string& schema, const std::string& table) {
    return joinLines(
        {"SELECT K.CONSTRAINT_NAME, K.COLUMN_NAME, K.REFERENCED_TABLE_SCHEMA, K.REFERENCED_TABLE_NAME, "
         "K.REFERENCED_COLUMN_NAME, R.DELETE_RULE, R.UPDATE_RULE",
         keysFrom,
         "WHERE K.TABLE_SCHEMA = " + SQL::literal(schema) + " AND K.TABLE_NAME = " + SQL::literal(table) +
             " AND K.REFERENCED_TABLE_NAME IS NOT NULL",
         "ORDER BY K.CONSTRAINT_NAME, K.ORDINAL_POSITION"});
}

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

std::optional<ColumnDef::DefaultValue> mariaDBDefault(const std::string& columnDefault) {
    if (columnDefault == "NULL") return std::nullopt;
    if (auto value = unquoted(columnDefault)) return ColumnDef::DefaultValue::value(*value);
    if (isNumber(columnDefault)) return ColumnDef::DefaultValue::value(columnDefault);
    return ColumnDef::DefaultValue::expression(columnDefault);
}

}  // namespace DesignLoader

TableDesign TableDesign::build(const std::string& schema, const std::string& table, const Cells& info,
                               const Rows& cols, const Rows& idx, const Rows& fks, Server server) {
    TableDesign d;
    d.schema = schema;
    d.name = table;
    d.originalName = table;
    d.engine = text(info, 0, "InnoDB");
    d.charset = text(info, 1, "utf8mb4");
    d.collation = text(info, 2);
    d.comment = text(info, 3);

    d.columns.reserve(cols.size());
    for (auto& row : cols) {
        ColumnDef c;
        std::string extra = lowerASCII(text(row, 4));
        c.originalName = cell(row, 0);
        c.name = text(row, 0);
        c.type = text(row, 1);
        c.nullable = schema_rows::is(row, 2, "YES");
        std::optional<ColumnDef::DefaultValue> given;
        if (const auto& def = cell(row, 3)) {
            if (server == Server::mariadb)
                given = DesignLoader::mariaDBDefault(*def);
            else if (extra.find("default_generated") != std::string::npos)
                given = ColumnDef::DefaultValue::expression(*def);
            else
                given = ColumnDef::DefaultValue::value(*def);
        }
        c.defaultValue = given        ? *given
                         : c.nullable ? ColumnDef::DefaultValue::null()
                                      : ColumnDef::DefaultValue::none();
        c.autoIncrement = extra.find("auto_increment") != std::string::npos;
        if (auto at = extra.find("on update "); at != std::string::npos) {
            std::string rest = upperASCII(extra.substr(at + 10));
            for (std::size_t p; (p = rest.find(" AUTO_INCREMENT")) != std::string::npos;) rest.erase(p, 15);
            c.onUpdate = std::string(schema_rows::trimBlanks(rest));
        }
        c.comment = text(row, 5);
        c.generated = text(row, 6);
        c.stored = extra.find("stored generated") != std::string::npos;
        c.collation = text(row, 7);
        if (c.collation == d.collation) c.collation.clear();
        d.columns.push_back(std::move(c));
    }

    for (auto& row : idx) {
        if (!cell(row, 0) || !cell(row, 3)) continue;
        const std::string& indexName = *cell(row, 0);
        IndexDef* index = nullptr;
        for (auto& i : d.indexes)
            if (i.name == indexName) index = &i;
        if (!index) {
            IndexDef i;
            i.originalName = indexName;
            i.name = indexName;
            std::string type = text(row, 2);
            if (indexName == "PRIMARY")
                i.kind = IndexDef::Kind::primary;
            else if (type == "FULLTEXT")
                i.kind = IndexDef::Kind::fulltext;
            else if (type == "SPATIAL")
                i.kind = IndexDef::Kind::spatial;
            else if (schema_rows::is(row, 1, "0"))
                i.kind = IndexDef::Kind::unique;
            else
                i.kind = IndexDef::Kind::index;
            d.indexes.push_back(std::move(i));
            index = &d.indexes.back();
        }
        index->columns.push_back(*cell(row, 3));
        // Prefix lengths and descending parts; full-text and spatial keys take neither.
        IndexDef::Part part;
        if (index->kind != IndexDef::Kind::fulltext && index->kind != IndexDef::Kind::spatial) {
            part.length = SchemaCatalog::parseInt64(cell(row, 4));
            part.descending = schema_rows::is(row, 5, "D");
        }
        if (part != IndexDef::Part{}) {
            index->parts.resize(index->columns.size());
            index->parts.back() = part;
        } else if (!index->parts.empty()) {
            index->parts.resize(index->columns.size());
        }
    }

    for (auto& row : fks) {
        if (!cell(row, 0) || !cell(row, 1) || !cell(row, 4)) continue;
        const std::string& keyName = *cell(row, 0);
        ForeignKeyDef* key = nullptr;
        for (auto& k : d.foreignKeys)
            if (k.name == keyName) key = &k;
        if (key) {
            key->columns.push_back(*cell(row, 1));
            key->refColumns.push_back(*cell(row, 4));
            continue;
        }
        ForeignKeyDef k;
        k.originalName = keyName;
        k.name = keyName;
        k.columns = {*cell(row, 1)};
        k.refColumns = {*cell(row, 4)};
        k.refSchema = text(row, 2);
        if (k.refSchema == schema) k.refSchema.clear();
        k.refTable = text(row, 3);
        k.onDelete = text(row, 5, "RESTRICT");
        k.onUpdate = text(row, 6, "RESTRICT");
        d.foreignKeys.push_back(std::move(k));
    }
    return d;
}

TableDesign TableDesign::load(MySQLClient& client, const std::string& schema, const std::string& table) {
    Server server = DesignLoader::serverOf(client.serverVersion());
    QueryResult info = client.query(DesignLoader::tableOptionsSQL(schema, table), DesignLoader::tableLimit);
    QueryResult cols = client.query(DesignLoader::columnsSQL(schema, table), DesignLoader::tableLimit);
    QueryResult idx = client.query(DesignLoader::indexesSQL(schema, table), DesignLoader::tableLimit);
    QueryResult fks = client.query(DesignLoader::foreignKeysSQL(schema, table), DesignLoader::tableLimit);
    return build(schema, table, info.rows.empty() ? Cells{} : info.rows.front(), cols.rows, idx.rows,
                 fks.rows, server);
}

std::map<std::string, TableDesign> TableDesign::loadAll(MySQLClient& client, const std::string& schema,
                                                        bool* truncated) {
    Server server = DesignLoader::serverOf(client.serverVersion());
    QueryResult info = client.query(DesignLoader::schemaTableOptionsSQL(schema), DesignLoader::tableLimit);
    QueryResult cols = client.query(DesignLoader::schemaColumnsSQL(schema), DesignLoader::schemaRowLimit);
    QueryResult idx = client.query(DesignLoader::schemaIndexesSQL(schema), DesignLoader::schemaRowLimit);
    QueryResult fks = client.query(DesignLoader::schemaForeignKeysSQL(schema), DesignLoader::schemaRowLimit);
    if (truncated) *truncated = info.truncated || cols.truncated || idx.truncated || fks.truncated;
    auto colGroups = groupedByTable(std::move(cols.rows));
    auto idxGroups = groupedByTable(std::move(idx.rows));
    auto fkGroups = groupedByTable(std::move(fks.rows));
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
        Cells options(row.begin() + 1, row.end());
        out.insert_or_assign(name, build(schema, name, options, group(colGroups, name),
                                         group(idxGroups, name), group(fkGroups, name), server));
    }
    return out;
}

}  // namespace quarn
