/*
 * Finds which rows of one table differ between two MySQL sessions. diff() builds one column list
 * from the source's definitions and has both servers hash their rows with the same expressions,
 * since different expressions would give equal rows different hashes. The source is read on the
 * calling thread and the target on a second one, each into its own map from encoded key to hash.
 * Once both reads have ended the maps are matched, and the encoded keys are decoded and sorted.
 * The helpers that turn a column into SQL and a cell into a literal also serve the statements
 * built by syncSQL().
 */
#include "core/data/data_compare.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"
#include "platform/unicode_text.h"

namespace quarn {

// Lookups match the exact spelling, so a type name has to be lower-cased first, as columns() does.
const std::set<std::string>& DataTransfer::binaryTypes() {
    static const std::set<std::string> types = {
        "binary",        "varbinary",  "tinyblob",        "blob",         "mediumblob",
        "longblob",      "bit",        "geometry",        "point",        "linestring",
        "polygon",       "multipoint", "multilinestring", "multipolygon", "geometrycollection",
        "geomcollection"};
    return types;
}

namespace DataCompare {
namespace {

// "2,000,000" in English: the current locale's digit grouping.
std::string grouped(std::int64_t n) { return platform::groupedInteger(n); }

// The reason in `skipped` keeps isIdentical() false even though the three row lists are empty. Row
// counts stay 0.
TableDataDiff skippedDiff(const std::string& table, std::string why,
                          std::vector<std::string> keyColumns = {}) {
    TableDataDiff d;
    d.table = table;
    d.keyColumns = std::move(keyColumns);
    d.skipped = std::move(why);
    return d;
}

// One part's sort key: numbers by value before texts by code point (NFC, so canonically equivalent
// texts are equal; UTF-8 byte order is code-point order).
struct PartKey {
    bool number = false;
    double value = 0;
    std::string text;
};

// A NULL part becomes an empty text, so it sorts after the numbers.
PartKey partKey(const std::optional<std::string>& part) {
    PartKey k;
    const std::string s = part.value_or("");
    // strtod skips leading white space, so without this test " 5" would count as the number 5.
    if (!s.empty() && !std::isspace(static_cast<unsigned char>(s[0]))) {
        errno = 0;
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // The whole part has to parse: "12" is a number, "12ab" a text. NaN stays a text because
        // it compares neither less nor greater than anything, which would break the sort's
        // ordering.
        if (end == s.c_str() + s.size() && !std::isnan(v)) {
            k.number = true;
            k.value = v == 0 ? 0.0 : v;  // -0 equals 0
            return k;
        }
    }
    k.text = platform::normalizedNFC(s);
    return k;
}

int comparePart(const PartKey& a, const PartKey& b) {
    if (a.number != b.number) return a.number ? -1 : 1;
    if (a.number) return a.value < b.value ? -1 : (b.value < a.value ? 1 : 0);
    int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<Column> columns(MySQLClient& session, const std::string& schema, const std::string& table) {
    std::string sql =
        "SELECT COLUMN_NAME, DATA_TYPE, EXTRA FROM information_schema.COLUMNS\nWHERE TABLE_SCHEMA = " +
        SQL::literal(schema) + " AND TABLE_NAME = " + SQL::literal(table) + " ORDER BY ORDINAL_POSITION";
    std::vector<Column> out;
    for (const auto& row : session.query(sql, 50000).rows) {
        if (row.empty() || !row[0]) continue;
        Column c;
        c.name = *row[0];
        // Lower-casing here is what lets the lookup in binaryTypes() and the comparisons with
        // "timestamp", "float" and "bit" work.
        c.type = platform::lowercased(row.size() > 1 ? row[1].value_or("") : "");
        c.binary = DataTransfer::binaryTypes().count(c.type) > 0;
        c.generated = platform::lowercased(row.size() > 2 ? row[2].value_or("") : "").find("generated") !=
                      std::string::npos;
        out.push_back(std::move(c));
    }
    return out;
}

// ORDINAL_POSITION is here the place within the key, not within the table: a key declared as (b,
// a) gives b, then a. Key parts are matched to columns by this order everywhere else.
std::vector<std::string> primaryKey(MySQLClient& session, const std::string& schema,
                                    const std::string& table) {
    std::string sql = "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE\nWHERE TABLE_SCHEMA = " +
                      SQL::literal(schema) + " AND TABLE_NAME = " + SQL::literal(table) +
                      " AND CONSTRAINT_NAME = 'PRIMARY'\nORDER BY ORDINAL_POSITION";
    std::vector<std::string> out;
    for (const auto& row : session.query(sql, 50000).rows)
        if (!row.empty() && row[0]) out.push_back(*row[0]);
    return out;
}

// TIMESTAMP is the one type tested because MySQL converts it to the session's zone on reading;
// DATETIME is returned as stored.
bool zoneDependent(const std::vector<Column>& columns) {
    return std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.type == "timestamp"; });
}

UTCScope::UTCScope(std::initializer_list<MySQLClient*> sessions) {
    try {
        for (MySQLClient* s : sessions) {
            auto rows = s->query("SELECT @@session.time_zone", 1).rows;
            std::string zone = !rows.empty() && !rows[0].empty() ? rows[0][0].value_or("") : "";
            if (zone == "+00:00") continue;
            s->query(std::string(utcZoneStatement), 1);
            // Recorded only after the zone was changed, so restore() touches no session that still
            // has its own zone.
            zones_.emplace_back(s, std::move(zone));
        }
    } catch (...) {
        // A constructor that throws never gets its destructor run, so sessions already switched
        // are put back here.
        restore();
        throw;
    }
}

UTCScope::~UTCScope() { restore(); }

// Each session has its own try, so one failure doesn't keep the others from being restored.
// Clearing the list makes a second call do nothing.
void UTCScope::restore() noexcept {
    for (auto& [session, zone] : zones_) {
        try {
            session->query("SET time_zone = " + SQL::literal(zone), 1);
        } catch (...) {
        }
    }
    zones_.clear();
}

std::string text(const Column& column) {
    std::string name = SQL::ident(column.name);
    if (column.binary) return "HEX(" + name + ")";
    // A FLOAT's own text has six digits; as a DOUBLE it prints every bit of the value.
    if (column.type == "float") return "CAST(CAST(" + name + " AS DOUBLE) AS CHAR)";
    return "CAST(" + name + " AS CHAR)";
}

// Binary columns come as hexadecimal digits, the form value() expects. Unlike text(), other types
// keep their own type here instead of being cast to CHAR.
std::string readExpression(const Column& column) {
    std::string name = SQL::ident(column.name);
    if (column.binary) return "HEX(" + name + ")";
    if (column.type == "float") return "CAST(" + name + " AS DOUBLE)";
    return name;
}

std::string value(const std::optional<std::string_view>& cell, const Column& column) {
    if (!cell) return "NULL";
    if (column.binary && column.type == "bit") {
        // The number itself: the server compares a BIT column with X'…' as a string, never equal.
        std::uint64_t v = 0;
        // Sixteen hexadecimal digits fill the 64 bits of `v`; a longer cell would lose its top
        // digits, so it goes on to the X'…' form instead.
        bool ok = cell->size() <= 16;
        for (char c : *cell) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                             : -1;
            if (d < 0) ok = false;
            // Each digit shifts the earlier ones up by four bits: "1F4" goes 1, 31, 500 and is
            // written as 500.
            v = (v << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        if (ok) return std::to_string(v);
    }
    if (column.binary) {
        bool hex = std::all_of(cell->begin(), cell->end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        // X'…' needs an even number of digits, so "ABC" becomes X'0ABC'. A cell with any other
        // character is quoted as text below.
        if (hex) return std::string("X'") + (cell->size() % 2 ? "0" : "") + std::string(*cell) + "'";
    }
    return SQL::literal(*cell);
}

// The parts "ab" and NULL give "2:abN". The length says where a part ends, so a part may itself
// hold ":" or "N", and an empty text ("0:") stays distinct from NULL.
std::string keyText(const KeyRow& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!p) {
            out += "N";
            continue;
        }
        out += std::to_string(p->size());
        out += ':';
        out += *p;
    }
    return out;
}

// Reverses keyText(): for "2:abN" it reads the length 2, takes "ab", jumps past it and then meets
// the N of a NULL. An N inside a part is never taken for a NULL, because the jump skips the part's
// bytes.
KeyRow keyParts(std::string_view s) {
    KeyRow out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == 'N') {
            out.emplace_back(std::nullopt);
            ++i;
            continue;
        }
        std::size_t colon = s.find(':', i);
        // Without a colon there is no length to read, so decoding ends with the parts found so
        // far.
        if (colon == std::string_view::npos) break;
        std::size_t n = std::strtoull(std::string(s.substr(i, colon - i)).c_str(), nullptr, 10);
        out.emplace_back(std::string(s.substr(colon + 1, n)));
        i = colon + 1 + n;
    }
    return out;
}

// Parses each part once, then sorts row indexes instead of the rows, so no comparison has to parse
// or normalise again. "10", "9" and "abc" come out as 9, 10, abc.
void sortKeys(std::vector<KeyRow>& rows) {
    std::vector<std::vector<PartKey>> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& p : rows[i]) keys[i].push_back(partKey(p));
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const auto& a = keys[x];
        const auto& b = keys[y];
        std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (int c = comparePart(a[i], b[i]); c != 0) return c < 0;
        return a.size() < b.size();
    });
    std::vector<KeyRow> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in `order`, so no row is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

FingerprintMap fingerprints(MySQLClient& session, const std::string& db, const std::string& table,
                            const std::vector<Column>& key, const std::vector<Column>& columns) {
    // Each value enters the hash as its byte length, ":" and its text, and NULL as "N": no NULL,
    // separator or text can pass for another.
    std::string sql = "SELECT ";
    for (const auto& k : key) sql += text(k) + ", ";
    // The leading '' lets every column add its piece with a comma in front and keeps CONCAT valid
    // when there are no columns. COALESCE is needed because CONCAT returns NULL as soon as one
    // argument is NULL.
    sql += "UNHEX(MD5(CONCAT(''";
    for (const auto& c : columns) {
        std::string t = text(c);
        sql += ", COALESCE(CONCAT(LENGTH(" + t + "), ':', " + t + "), 'N')";
    }
    sql += "))) FROM " + SQL::qualified(db, table);

    FingerprintMap map;
    std::int64_t count = 0;
    const std::size_t keys = key.size();
    KeyRow parts(keys);
    // One row more than maxRows is asked for, so that a table of exactly 2,000,000 rows passes and
    // a larger one is noticed by the count.
    session.eachRow(sql, maxRows + 1, [&](MySQLClient::RawCells cells) {
        ++count;
        if (count > maxRows || cells.size() < keys + 1) return;
        // The select list puts the key columns first, so cells 0 to keys - 1 are the key and cell
        // `keys` is the hash.
        for (std::size_t i = 0; i < keys; ++i)
            parts[i] = cells[i] ? std::optional<std::string>(std::string(*cells[i])) : std::nullopt;
        if (keys > 0 && !parts[0]) return;
        Fingerprint fp{};
        if (cells[keys] && cells[keys]->size() == fp.size())
            std::memcpy(fp.data(), cells[keys]->data(), fp.size());
        if (map.empty()) map.reserve(1024);
        map.insert_or_assign(keyText(parts), fp);
    });
    if (count > maxRows) throw QuarnError::preflight("more than " + grouped(maxRows) + " rows");
    return map;
}

TableDataDiff diff(const std::string& table, MySQLClient& source, const std::string& sourceDB,
                   MySQLClient& target, const std::string& targetDB) {
    std::vector<Column> sourceColumns = columns(source, sourceDB, table);
    std::vector<Column> targetColumns = columns(target, targetDB, table);
    if (targetColumns.empty()) return skippedDiff(table, "Not in " + targetDB);
    std::vector<std::string> pk = primaryKey(source, sourceDB, table);
    if (pk.empty()) return skippedDiff(table, "No primary key, so rows can't be matched");
    auto inTarget = [&](const std::string& name) {
        return std::any_of(targetColumns.begin(), targetColumns.end(),
                           [&](const Column& c) { return c.name == name; });
    };
    for (const auto& name : pk)
        if (!inTarget(name)) return skippedDiff(table, "Primary key columns differ in " + targetDB);

    std::vector<Column> key, compared;
    for (const auto& name : pk) {
        auto it = std::find_if(sourceColumns.begin(), sourceColumns.end(),
                               [&](const Column& c) { return c.name == name; });
        if (it != sourceColumns.end()) key.push_back(*it);
    }
    // Columns that the target lacks are left out, so they never make a row count as changed.
    for (const auto& c : sourceColumns)
        if (!c.generated && inTarget(c.name)) compared.push_back(c);

    // Both sides render TIMESTAMP values in one zone, so one instant has one text on both.
    std::optional<UTCScope> utc;
    if (zoneDependent(key) || zoneDependent(compared)) utc.emplace({&source, &target});

    // Both sides at once, each on its own session.
    FingerprintMap targetMap;
    std::exception_ptr targetError;
    // Declared after the map, the error slot and the zone scope, so the thread is joined before
    // any of them is destroyed.
    std::jthread targetSide([&] {
        try {
            targetMap = fingerprints(target, targetDB, table, key, compared);
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is carried
            // over to the calling thread.
            targetError = std::current_exception();
        }
    });
    FingerprintMap sourceMap;
    std::exception_ptr sourceError;
    try {
        sourceMap = fingerprints(source, sourceDB, table, key, compared);
    } catch (...) {
        sourceError = std::current_exception();
        try {
            // With the source failed the target's result is useless; stopping its query keeps the
            // join below from waiting for the whole read.
            target.stopRunningQuery();
        } catch (const std::exception&) {
        }
    }
    targetSide.join();
    // The source's error comes first, because stopping the target may have caused the target's own
    // error, which would hide the real reason.
    for (const auto& error : {sourceError, targetError}) {
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const QuarnError& e) {
            // Only the row limit's kind of error turns into a skipped table; anything else reaches
            // the caller.
            if (e.kind() != QuarnError::Kind::preflight) throw;
            return skippedDiff(table, "Too large to compare (" + std::string(e.what()) + ")", pk);
        }
    }

    TableDataDiff d;
    d.table = table;
    d.keyColumns = pk;
    d.sourceRows = static_cast<std::int64_t>(sourceMap.size());
    d.targetRows = static_cast<std::int64_t>(targetMap.size());
    // With source keys 1, 2, 3 and target keys 2, 3, 4, where row 3 has different hashes, 1 is
    // only in the source, 3 is changed and 4 is only in the target.
    for (const auto& [k, fp] : sourceMap) {
        auto it = targetMap.find(k);
        if (it == targetMap.end())
            d.onlyInSource.push_back(keyParts(k));
        else if (it->second != fp)
            d.changed.push_back(keyParts(k));
    }
    for (const auto& [k, fp] : targetMap)
        if (!sourceMap.count(k)) d.onlyInTarget.push_back(keyParts(k));
    // The maps have no defined order, so the lists are sorted to give readers a meaningful one.
    sortKeys(d.onlyInSource);
    sortKeys(d.changed);
    sortKeys(d.onlyInTarget);
    return d;
}

}  // namespace DataCompare
}  // namespace quarn
