/*
 * Reads schemas, tables, columns and foreign keys from information_schema and answers look-ups on
 * them. load() runs the schema list and hands over to loadTables(), which runs three statements
 * and lets buildTables() join their rows by table name. The statements and buildTables() form a
 * pair: cells are read by position, and columns and key parts keep the order in which the rows
 * arrive. Look-ups return pointers or references into the catalog's own lists, so those last no
 * longer than the list they point into; referencing() returns copies.
 */
#include "core/schema/schema_catalog.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/schema/row_cells.h"
#include "core/schema/value_hash.h"
#include "core/sql/sql.h"
#include "platform/unicode_text.h"

namespace quarn {
namespace {

using schema_rows::cell;
using schema_rows::text;

// Looks up the i-th name of one list and files the value under the i-th name of the other, which
// lets both directions of a key share this code. With customer_id referencing id and a row holding
// customer_id = 7, parentMatch() gives id = 7. A single missing or NULL cell voids the whole
// match, because part of a composite key would select the wrong rows.
std::optional<std::vector<ForeignKey::Match>> match(const std::vector<std::string>& lookedUp,
                                                    const std::vector<std::string>& paired,
                                                    const ForeignKey::Lookup& lookup) {
    std::vector<ForeignKey::Match> out;
    std::size_t n = std::min(lookedUp.size(), paired.size());
    for (std::size_t i = 0; i < n; ++i) {
        ForeignKey::Cell found = lookup(lookedUp[i]);
        if (!found || !*found) return std::nullopt;
        out.push_back({paired[i], **found});
    }
    return out;
}

}  // namespace

std::optional<std::vector<ForeignKey::Match>> ForeignKey::parentMatch(const Lookup& lookup) const {
    return match(columns, refColumns, lookup);
}
std::optional<std::vector<ForeignKey::Match>> ForeignKey::childMatch(const Lookup& lookup) const {
    return match(refColumns, columns, lookup);
}

// Follows the table's column order, not the key's: PRIMARY KEY (b, a) on columns a, b gives a, b.
std::vector<std::string> TableInfo::primaryKey() const {
    std::vector<std::string> out;
    for (auto& c : columns)
        if (c.isPrimaryKey()) out.push_back(c.name);
    return out;
}

const std::set<std::string>& SchemaCatalog::systemSchemas() {
    static const std::set<std::string> names{"information_schema", "mysql", "performance_schema", "sys"};
    return names;
}

std::string SchemaCatalog::schemaListSQL() {
    return "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA ORDER BY SCHEMA_NAME";
}
// buildTables() reads these cells as 0 to 3, so a column added or moved here must be changed there
// too.
std::string SchemaCatalog::tablesSQL(const std::string& schema) {
    return "SELECT TABLE_NAME, TABLE_TYPE, TABLE_ROWS, DATA_LENGTH FROM information_schema.TABLES\nWHERE "
           "TABLE_SCHEMA = " +
           SQL::literal(schema) + " ORDER BY TABLE_NAME";
}
// Cells 0 to 7 for buildTables(). It appends columns as the rows come, so ORDINAL_POSITION here is
// what puts them in table order.
std::string SchemaCatalog::columnsSQL(const std::string& schema) {
    return "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY, COLUMN_DEFAULT, EXTRA, "
           "COLUMN_COMMENT\n"
           "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
           SQL::literal(schema) + " ORDER BY TABLE_NAME, ORDINAL_POSITION";
}
// KEY_COLUMN_USAGE also lists primary and unique keys; the NOT NULL condition leaves those out.
// ORDINAL_POSITION keeps the parts of a composite key in order, which the pairing of columns with
// refColumns depends on.
std::string SchemaCatalog::foreignKeysSQL(const std::string& schema) {
    return "SELECT TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, "
           "REFERENCED_COLUMN_NAME\nFROM information_schema.KEY_COLUMN_USAGE\nWHERE TABLE_SCHEMA = " +
           SQL::literal(schema) +
           " AND REFERENCED_TABLE_NAME IS NOT NULL\nORDER BY TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION";
}

std::optional<std::int64_t> SchemaCatalog::parseInt64(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view s = *text;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate towards the negative side, whose range is one larger.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. Division rounds towards
        // zero, so the bound is exact: with value -922337203685477580 a digit 8 gives (min + 8) /
        // 10 = -922337203685477580 and passes, while a digit 9 gives -922337203685477579 and is
        // refused.
        if (value < (min + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (negative) return value;
    // The minimum has no positive counterpart: "-9223372036854775808" was returned above, the same
    // digits without the minus give none.
    if (value == min) return std::nullopt;
    return -value;
}

std::vector<TableInfo> SchemaCatalog::buildTables(const std::string& schema,
                                                  const std::vector<QueryResult::Cells>& tableRows,
                                                  const std::vector<QueryResult::Cells>& columnRows,
                                                  const std::vector<QueryResult::Cells>& foreignKeyRows) {
    std::unordered_map<std::string, std::vector<ColumnInfo>> columns;
    for (auto& row : columnRows) {
        // A column without a table or a name cannot be placed and is dropped; other missing cells
        // become empty text or no value.
        if (!cell(row, 0) || !cell(row, 1)) continue;
        ColumnInfo c;
        c.name = *cell(row, 1);
        c.type = text(row, 2);
        c.nullable = schema_rows::is(row, 3, "YES");
        c.key = text(row, 4);
        c.defaultValue = cell(row, 5);
        c.extra = text(row, 6);
        c.comment = text(row, 7);
        columns[*cell(row, 0)].push_back(std::move(c));
    }

    // Per table, the keys in order of first appearance, with an index by constraint name.
    struct Keys {
        std::vector<ForeignKey> list;
        std::unordered_map<std::string, std::size_t> byName;
    };
    std::unordered_map<std::string, Keys> keys;
    for (auto& row : foreignKeyRows) {
        // The size is tested first, so that a short row is not read past its end. A row lacking
        // any of the six cells is skipped.
        bool complete = row.size() >= 6;
        for (std::size_t i = 0; complete && i < 6; ++i) complete = row[i].has_value();
        if (!complete) continue;
        Keys& k = keys[*row[0]];
        // The index recorded is the place the key is about to take in the list. Places are kept
        // instead of pointers because the list may move in memory as it grows. Two rows of one
        // constraint thus end up in one key with two column pairs.
        auto [at, inserted] = k.byName.try_emplace(*row[1], k.list.size());
        if (inserted) k.list.push_back(ForeignKey{*row[1], {}, *row[3], *row[4], {}});
        ForeignKey& key = k.list[at->second];
        key.columns.push_back(*row[2]);
        key.refColumns.push_back(*row[5]);
    }

    std::vector<TableInfo> out;
    out.reserve(tableRows.size());
    for (auto& row : tableRows) {
        if (!cell(row, 0)) continue;
        TableInfo t;
        t.schema = schema;
        t.name = *cell(row, 0);
        t.isView = schema_rows::is(row, 1, "VIEW");
        t.estimatedRows = parseInt64(cell(row, 2));
        t.dataBytes = parseInt64(cell(row, 3));
        // Table names must match to the letter here, since the map is keyed by the name as the
        // column rows spell it. A table without column rows keeps an empty list.
        if (auto c = columns.find(t.name); c != columns.end()) t.columns = c->second;
        if (auto k = keys.find(t.name); k != keys.end()) {
            t.foreignKeys = k->second.list;
            // Sorted by byte value, whatever collation ordered the rows on the server;
            // foreignKey() relies on it to find the first key by name.
            std::stable_sort(t.foreignKeys.begin(), t.foreignKeys.end(),
                             [](const ForeignKey& a, const ForeignKey& b) { return a.name < b.name; });
        }
        out.push_back(std::move(t));
    }
    return out;
}

SchemaCatalog SchemaCatalog::load(MySQLClient& client, const std::string& schema) {
    SchemaCatalog catalog;
    QueryResult list = client.query(schemaListSQL(), schemaListLimit);
    for (auto& row : list.rows)
        if (!row.empty() && row[0]) catalog.schemas.push_back(*row[0]);
    catalog.currentSchema = schema;
    // An empty schema name loads the schema list alone.
    if (!schema.empty()) catalog.loadTables(client, schema);
    return catalog;
}

void SchemaCatalog::loadTables(MySQLClient& client, const std::string& schema) {
    QueryResult tableRows = client.query(tablesSQL(schema), tablesLimit);
    QueryResult columnRows = client.query(columnsSQL(schema), columnsLimit);
    QueryResult keyRows = client.query(foreignKeysSQL(schema), foreignKeysLimit);
    // Assigned after all three statements have succeeded, so a failing query leaves an earlier
    // load in place. A reload replaces the whole list and invalidates pointers that table() or
    // foreignKey() gave into it.
    tables[platform::lowercased(schema)] = buildTables(schema, tableRows.rows, columnRows.rows, keyRows.rows);
}

const std::vector<TableInfo>& SchemaCatalog::tablesIn(const std::optional<std::string>& schema) const {
    // A static empty list, so the returned reference stays valid for a schema that is not loaded.
    // An empty string passed as the schema is looked up as such; currentSchema stands in only for
    // nullopt.
    static const std::vector<TableInfo> none;
    auto found = tables.find(platform::lowercased(schema ? *schema : currentSchema));
    return found == tables.end() ? none : found->second;
}

const TableInfo* SchemaCatalog::table(std::string_view name, const std::optional<std::string>& schema) const {
    for (auto& t : tablesIn(schema))
        if (platform::equalsIgnoringCase(t.name, name)) return &t;
    return nullptr;
}

namespace {

// The key under which equalsIgnoringCase() meets: full case folding, ASCII folded in place.
std::string foldedName(std::string_view name) {
    std::string out(name);
    for (char& ch : out) {
        // The first non-ASCII byte gives up the partly lowered copy and folds the whole original
        // name instead.
        if (static_cast<unsigned char>(ch) >= 0x80) return platform::caseFolded(name);
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    return out;
}

}  // namespace

SchemaCatalog::TableIndex SchemaCatalog::TableIndex::of(const SchemaCatalog& catalog) {
    TableIndex index;
    for (const auto& [key, list] : catalog.tables) {
        auto& names = index.places[key];
        names.reserve(list.size());
        // try_emplace keeps the first place when two names fold alike, such as Orders and orders,
        // which is the one the scan in table() would meet first.
        for (std::size_t i = 0; i < list.size(); ++i) names.try_emplace(foldedName(list[i].name), i);
    }
    return index;
}

const TableInfo* SchemaCatalog::TableIndex::table(const SchemaCatalog& catalog, std::string_view name,
                                                  const std::optional<std::string>& schema) const {
    const std::string key = platform::lowercased(schema ? *schema : catalog.currentSchema);
    const auto names = places.find(key);
    const auto list = catalog.tables.find(key);
    if (names == places.end() || list == catalog.tables.end()) return nullptr;
    const auto place = names->second.find(foldedName(name));
    // The range test keeps an index older than the catalog from reading past the list, but does
    // not notice tables that have merely changed places.
    if (place == names->second.end() || place->second >= list->second.size()) return nullptr;
    return &list->second[place->second];
}

const ForeignKey* SchemaCatalog::foreignKey(const std::string& schema, std::string_view table,
                                            std::string_view column) const {
    const TableInfo* t = this->table(table, schema);
    if (!t) return nullptr;
    for (auto& key : t->foreignKeys)
        for (auto& c : key.columns)
            if (platform::equalsIgnoringCase(c, column)) return &key;
    return nullptr;
}

std::vector<SchemaCatalog::Reference> SchemaCatalog::referencing(std::string_view schema,
                                                                 std::string_view table) const {
    std::vector<Reference> out;
    for (auto& [_, list] : tables)
        for (auto& t : list)
            for (auto& key : t.foreignKeys)
                if (platform::equalsIgnoringCase(table, key.refTable) &&
                    platform::equalsIgnoringCase(schema, key.refSchema))
                    out.push_back({t, key});
    // The tables were walked in order of their lower-cased schema, and the stable sort keeps that
    // order between references whose table and key names are equal.
    std::stable_sort(out.begin(), out.end(), [](const Reference& a, const Reference& b) {
        if (a.table.name != b.table.name) return a.table.name < b.table.name;
        return a.key.name < b.key.name;
    });
    return out;
}

}  // namespace quarn

// Like the two hashes below, takes in the fields its type's operator== compares, so equal values
// hash alike.
std::size_t std::hash<quarn::ColumnInfo>::operator()(const quarn::ColumnInfo& c) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, c.name);
    add(seed, c.type);
    add(seed, c.nullable);
    add(seed, c.key);
    add(seed, c.defaultValue);
    add(seed, c.extra);
    add(seed, c.comment);
    return seed;
}

std::size_t std::hash<quarn::ForeignKey>::operator()(const quarn::ForeignKey& k) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, k.name);
    add(seed, k.columns);
    add(seed, k.refSchema);
    add(seed, k.refTable);
    add(seed, k.refColumns);
    return seed;
}

std::size_t std::hash<quarn::TableInfo>::operator()(const quarn::TableInfo& t) const noexcept {
    using quarn::schema_hash::add;
    std::size_t seed = 0;
    add(seed, t.schema);
    add(seed, t.name);
    add(seed, t.isView);
    add(seed, t.estimatedRows);
    add(seed, t.dataBytes);
    add(seed, t.columns);
    add(seed, t.foreignKeys);
    return seed;
}
