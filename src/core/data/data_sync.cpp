/*
 * Turns the outcome of a comparison into DELETE and upsert statements for the target, returned as
 * text and not run. The diff holds only keys, so the column lists are read again and the rows to
 * write are fetched from the source in batches. Their values are therefore those at the time of
 * this call, not at the time of the comparison. Key parts and fetched cells both pass through
 * value(), which gives them the literal form their column needs.
 */
#include <algorithm>
#include <optional>

#include "core/data/data_compare.h"
#include "core/sql/sql.h"

namespace quarn::DataCompare {
namespace {

// "a, b, c"
std::string commaList(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// "(v1, v2)": the key's parts, each written for its key column.
std::string keyTuple(const KeyRow& row, const std::vector<Column>& key) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < std::min(row.size(), key.size()); ++i) {
        const auto& part = row[i];
        values.push_back(value(part ? std::optional<std::string_view>(*part) : std::nullopt, key[i]));
    }
    std::string tuple = "(";
    tuple += commaList(values);
    tuple += ')';
    return tuple;
}

}  // namespace

std::vector<std::string> syncSQL(const TableDataDiff& diff, MySQLClient& source, const std::string& sourceDB,
                                 MySQLClient& target, const std::string& targetDB, bool includeDeletes,
                                 std::int64_t batch) {
    if (diff.skipped || diff.keyColumns.empty()) return {};
    std::vector<Column> sourceColumns = columns(source, sourceDB, diff.table);
    std::vector<Column> targetColumns = columns(target, targetDB, diff.table);
    // The loops below advance by `batch`, so a batch of 0 would never end.
    batch = std::max<std::int64_t>(batch, 1);

    std::vector<Column> copied, key;
    for (const auto& c : sourceColumns) {
        if (c.generated) continue;
        if (std::any_of(targetColumns.begin(), targetColumns.end(),
                        [&](const Column& t) { return t.name == c.name && !t.generated; }))
            copied.push_back(c);
    }
    // Follows the order of diff.keyColumns, because the parts of a KeyRow are paired with these
    // columns by position.
    for (const auto& name : diff.keyColumns) {
        auto it = std::find_if(sourceColumns.begin(), sourceColumns.end(),
                               [&](const Column& c) { return c.name == name; });
        if (it != sourceColumns.end()) key.push_back(*it);
    }

    // TIMESTAMP values are read, and keys matched, as '+00:00' text; the statements say so first.
    const bool zoned = zoneDependent(copied) || zoneDependent(key);
    std::optional<UTCScope> utc;
    // Only the source is switched, since only its rows are read from here on. The target gets its
    // zone from the first returned statement when the caller runs them.
    if (zoned) utc.emplace({&source});

    std::vector<std::string> keyNames, selectList, copiedNames, updates;
    for (const auto& k : key) keyNames.push_back(SQL::ident(k.name));
    for (const auto& c : copied) {
        selectList.push_back(readExpression(c));
        copiedNames.push_back(SQL::ident(c.name));
        // Key columns are inserted but not updated: they are what identifies the row.
        if (std::find(diff.keyColumns.begin(), diff.keyColumns.end(), c.name) == diff.keyColumns.end())
            updates.push_back(SQL::ident(c.name) + " = VALUES(" + SQL::ident(c.name) + ")");
    }
    std::string keyList = "(";
    keyList += commaList(keyNames);
    keyList += ')';
    const std::string sourceTable = SQL::qualified(sourceDB, diff.table);
    const std::string targetTable = SQL::qualified(targetDB, diff.table);

    // Covers the half-open range from `from` to `to`: 7 keys in batches of 3 give 0–3, 3–6 and
    // 6–7.
    auto inList = [&](const std::vector<KeyRow>& keys, std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) out += ", ";
            out += keyTuple(keys[i], key);
        }
        return out;
    };

    std::vector<std::string> statements;
    // Deletes first: under a case- or accent-insensitive key, a target key equal to a source key
    // would otherwise delete the row the upsert had just written.
    if (includeDeletes) {
        const auto& keys = diff.onlyInTarget;
        for (std::size_t from = 0; from < keys.size(); from += static_cast<std::size_t>(batch)) {
            std::size_t to = std::min(keys.size(), from + static_cast<std::size_t>(batch));
            statements.push_back("DELETE FROM " + targetTable + " WHERE " + keyList + " IN (" +
                                 inList(keys, from, to) + ")");
        }
    }
    // The zone statement goes in front of the deletes too, as their keys may hold TIMESTAMP text;
    // with nothing to run it is left out. The list is moved out, so this may be called only once,
    // on return.
    auto stated = [&] {
        if (zoned && !statements.empty())
            statements.insert(statements.begin(), std::string(utcZoneStatement));
        return std::move(statements);
    };
    // With no shared column nothing can be written; only the deletes apply.
    if (copied.empty()) return stated();

    const std::string insertHead = "INSERT INTO " + targetTable + " (" + commaList(copiedNames) + ") VALUES ";
    const std::string updateClause =
        " ON DUPLICATE KEY UPDATE " +
        (updates.empty() ? copiedNames[0] + " = " + copiedNames[0] : commaList(updates));
    const std::string select =
        "SELECT " + commaList(selectList) + " FROM " + sourceTable + " WHERE " + keyList + " IN (";

    // Both lists can share one statement form: a key missing on the target is inserted, an
    // existing one is updated.
    std::vector<KeyRow> keys = diff.onlyInSource;
    keys.insert(keys.end(), diff.changed.begin(), diff.changed.end());
    for (std::size_t from = 0; from < keys.size(); from += static_cast<std::size_t>(batch)) {
        std::size_t to = std::min(keys.size(), from + static_cast<std::size_t>(batch));
        std::string statement = insertHead;
        bool any = false;
        source.eachRow(select + inList(keys, from, to) + ")", batch + 1, [&](MySQLClient::RawCells cells) {
            if (any) statement += ", ";
            any = true;
            statement += '(';
            for (std::size_t i = 0; i < copied.size(); ++i) {
                if (i) statement += ", ";
                // Cells arrive in the order of the select list, which was built from `copied`, so
                // index i is the same column in both.
                statement += value(i < cells.size() ? cells[i] : std::nullopt, copied[i]);
            }
            statement += ')';
        });
        // Keys whose rows have left the source since the comparison return nothing; if that holds
        // for the whole batch, no statement is added, as an INSERT without values would be
        // invalid.
        if (any) statements.push_back(statement + updateClause);
    }
    return stated();
}

}  // namespace quarn::DataCompare
