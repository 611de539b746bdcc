#pragma once
// The query editor's history of statements run, newest first, with favourites (entries that carry
// a name) that trimming never drops. The caller holds the list; every change writes
// "query-history.json" in the data folder. Statements are stored with their secrets masked.
// Writes are read-merge-write under the store's lock, so two windows or processes keep each other's
// entries; a file that can't be decoded is set aside before it is replaced. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/uuid.h"
#include "core/storage/json_file.h"

namespace quarn {

struct QueryHistoryEntry {
    UUID id;
    std::string sql;
    UUID connectionID;
    std::string connectionName;
    std::string schema;
    Date ranAt{};
    std::int64_t milliseconds = 0;
    std::optional<std::int64_t> rows;
    std::optional<std::string> error;
    std::optional<std::string> favoriteName;  // present (even empty): a favourite

    bool isFavorite() const { return favoriteName.has_value(); }
    bool operator==(const QueryHistoryEntry&) const = default;
};

void to_json(Json& j, const QueryHistoryEntry& e);
void from_json(const Json& j, QueryHistoryEntry& e);

namespace QueryHistory {

// Non-favourites kept; favourites don't count.
inline constexpr std::size_t limit = 2000;

JSONFile<QueryHistoryEntry> store();

// The stored history, or an empty list when the file is missing or can't be decoded.
std::vector<QueryHistoryEntry> load();

// Records a statement just run: masks its secrets, takes the id and favourite name of the newest
// entry of the same connection with the same normalized statement (which it replaces), puts it in
// front and trims to `limit` non-favourites. Entries another writer stored meanwhile are merged in
// by time. Returns the new list, also when the file couldn't be written.
std::vector<QueryHistoryEntry> record(QueryHistoryEntry entry, const std::vector<QueryHistoryEntry>& list);

// Writes the caller's list (after it changed favourite names or removed entries), keeping entries
// another writer stored meanwhile. `previous` is the list before the change: entries it holds and
// `list` doesn't are removals. Without it nothing is removed. Returns the list written (the
// caller's list when writing failed); failures are not reported.
std::vector<QueryHistoryEntry> save(
    const std::vector<QueryHistoryEntry>& list,
    const std::optional<std::vector<QueryHistoryEntry>>& previous = std::nullopt);

// The entries whose statement or favourite name holds `text` ignoring letter case, in list order;
// an empty text gives the list unchanged.
std::vector<QueryHistoryEntry> search(const std::vector<QueryHistoryEntry>& list, std::string_view text);

// The statement with white space and ";" trimmed from both ends and inner white-space runs made one
// space; letter case kept.
std::string normalized(std::string_view sql);

}  // namespace QueryHistory
}  // namespace quarn
