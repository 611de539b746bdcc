/*
 * Turns history entries into JSON and back, and keeps the caller's list and the stored file in
 * step. record() and save() do their work inside the store's update(): the list handed over from
 * the file is reduced to entries the caller lacks, merged by time with the caller's, and the
 * result is both written and returned. record() also masks secrets first, then replaces an older
 * run of the same statement and trims. No list is held here between calls, so the caller must go
 * on with the one returned.
 */
#include "core/workspace/query_history.h"

#include <algorithm>

#include "core/model/record_support.h"
#include "core/sql/redaction.h"
#include "core/storage/quarn_paths.h"
#include "core/workspace/store_merge.h"
#include "platform/unicode_text.h"

namespace quarn {

void to_json(Json& j, const QueryHistoryEntry& e) {
    j = Json::object();
    j["id"] = e.id;
    j["sql"] = e.sql;
    j["connectionID"] = e.connectionID;
    j["connectionName"] = e.connectionName;
    j["schema"] = e.schema;
    j["ranAt"] = e.ranAt;
    j["milliseconds"] = e.milliseconds;
    putOptional(j, "rows", e.rows);
    putOptional(j, "error", e.error);
    putOptional(j, "favoriteName", e.favoriteName);
}

void from_json(const Json& j, QueryHistoryEntry& e) {
    e.id = required<UUID>(j, "id");
    e.sql = required<std::string>(j, "sql");
    e.connectionID = required<UUID>(j, "connectionID");
    e.connectionName = required<std::string>(j, "connectionName");
    e.schema = required<std::string>(j, "schema");
    e.ranAt = required<Date>(j, "ranAt");
    e.milliseconds = requiredInt(j, "milliseconds");
    // The pointer is tested so that a statement without a row count stays apart from one that gave
    // 0 rows.
    const Json* rows = member(j, "rows");
    e.rows = rows ? std::optional<std::int64_t>(intValue(*rows)) : std::nullopt;
    e.error = optional<std::string>(j, "error");
    e.favoriteName = optional<std::string>(j, "favoriteName");
}

namespace QueryHistory {

namespace {

using List = std::vector<QueryHistoryEntry>;

// The caller's list with the entries only the file holds merged in by time (newest first); on
// equal times the caller's come first. Both lists are kept in their own order.
List mergedByTime(const List& mine, List unseen) {
    if (unseen.empty()) return mine;
    // Times 9, 5 merged with unseen 7, 5 give 9, 7, 5 (caller's), 5. Nothing is sorted here, so a
    // list out of order stays so: 3, 8 with unseen 5 gives 5, 3, 8.
    List out;
    out.reserve(mine.size() + unseen.size());
    std::size_t i = 0, k = 0;
    while (i < mine.size() || k < unseen.size()) {
        if (k == unseen.size() || (i < mine.size() && mine[i].ranAt >= unseen[k].ranAt))
            out.push_back(mine[i++]);
        else
            out.push_back(std::move(unseen[k++]));
    }
    return out;
}

void trim(List& list) {
    std::size_t plain = 0;
    // Counts from the front, so the newest plain entries stay and the 2001st is the first to go.
    // The increment stands after the favourite test, which keeps favourites from using up the
    // limit.
    std::erase_if(list, [&](const QueryHistoryEntry& e) { return !e.isFavorite() && ++plain > limit; });
}

// Expects entry.sql to be masked already, as the stored statements it is compared with are.
List recordRule(QueryHistoryEntry entry, List list) {
    const std::string key = normalized(entry.sql);
    auto older = std::find_if(list.begin(), list.end(), [&](const QueryHistoryEntry& e) {
        return e.connectionID == entry.connectionID && normalized(e.sql) == key;
    });
    if (older != list.end()) {
        // Both values must be taken before the erase, which invalidates the iterator.
        entry.id = older->id;
        entry.favoriteName = older->favoriteName;
        list.erase(older);
    }
    list.insert(list.begin(), std::move(entry));
    trim(list);
    return list;
}

}  // namespace

JSONFile<QueryHistoryEntry> store() {
    return JSONFile<QueryHistoryEntry>(QuarnPaths::root() / "query-history.json");
}

List load() {
    try {
        return store().load();
    } catch (const std::exception&) {
        return {};
    }
}

List record(QueryHistoryEntry entry, const List& list) {
    // The unmasked text is kept because finding secrets repeated in the error message needs the
    // statement as it ran.
    const std::string ran = entry.sql;
    entry.sql = SQL::redactingSecrets(ran);
    if (entry.error) entry.error = SQL::redactingEchoedSecrets(*entry.error, ran);
    // recordRule gets a copy of the entry, so this can run a second time in the catch below, there
    // with an empty stored list.
    auto merge = [&](List stored) {
        return recordRule(entry, mergedByTime(list, workspace_internal::unseenRecords<QueryHistoryEntry>(
                                                        list, nullptr, std::move(stored))));
    };
    try {
        return store().update(merge);
    } catch (const std::exception&) {
        return merge(List{});
    }
}

List save(const List& list, const std::optional<List>& previous) {
    try {
        // Unlike record(), this neither masks nor trims: an entry that lost its favourite name
        // counts towards the limit from the next record() on.
        return store().update([&](List stored) {
            return mergedByTime(list, workspace_internal::unseenRecords(list, previous ? &*previous : nullptr,
                                                                        std::move(stored)));
        });
    } catch (const std::exception&) {
        return list;
    }
}

List search(const List& list, std::string_view text) {
    if (text.empty()) return list;
    const std::string needle = platform::lowercased(text);
    auto holds = [&](std::string_view hay) {
        return platform::lowercased(hay).find(needle) != std::string::npos;
    };
    List out;
    for (const auto& e : list)
        if (holds(e.sql) || (e.favoriteName && holds(*e.favoriteName))) out.push_back(e);
    return out;
}

std::string normalized(std::string_view sql) {
    // " ;SELECT\n\t1 ; " is first collapsed to ";SELECT 1 ;" and then cut at both ends to "SELECT
    // 1".
    std::string out;
    out.reserve(sql.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(sql.data());
    const std::size_t n = sql.size();
    std::size_t i = 0;
    bool pendingSpace = false;
    while (i < n) {
        std::size_t start = i;
        char32_t c;
        if (p[i] < 0x80)  // ASCII, nearly every character of a statement
            c = p[i++];
        else
            c = platform::nextCodePoint(sql, i);
        if (c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : platform::isWhiteSpace(c)) {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing white space never reaches the output.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        if (i - start == 1)
            out += static_cast<char>(p[start]);
        else
            out.append(sql.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    // Semicolons at either end go with the white space around them.
    auto isEdge = [](char ch) { return ch == ';' || ch == ' '; };
    std::size_t b = 0, e = out.size();
    while (b < e && isEdge(out[b])) ++b;
    while (e > b && isEdge(out[e - 1])) --e;
    return out.substr(b, e - b);
}

}  // namespace QueryHistory
}  // namespace quarn
