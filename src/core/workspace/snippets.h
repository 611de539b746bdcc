#pragma once
// The snippet library: saved statements in a tree of folders. A folder is a "/"-joined path that
// exists while a snippet lies in or below it or while it is listed among the explicit folders.
// QueryLibrary's operations are pure and work on lists the caller holds; the two files
// ("snippets.json", "snippet-folders.json") are written by read-merge-write under their locks, so
// two windows or processes keep each other's changes, and a file that can't be decoded is set
// aside before it is replaced. Safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/uuid.h"
#include "core/storage/json_file.h"
#include "core/workspace/query_history.h"

namespace quarn {

struct Snippet {
    UUID id;
    std::string name;
    std::string sql;
    Date created{};
    std::string folder;
    std::optional<UUID> connectionID;
    Date updated{};

    Snippet() = default;
    // Stores the folder normalized; `updated` starts as `created`.
    Snippet(UUID id, std::string name, std::string sql, Date created, std::string_view folder = {},
            std::optional<UUID> connectionID = std::nullopt);

    // The distinct parameter names of `sql`.
    std::vector<std::string> parameters() const;
    bool operator==(const Snippet&) const = default;

    static JSONFile<Snippet> store();
    static JSONFile<std::string> folderStore();
};

void to_json(Json& j, const Snippet& s);
void from_json(const Json& j, Snippet& s);

namespace QueryLibrary {

std::string normalize(std::string_view path);
std::string name(std::string_view path);
std::string parent(std::string_view path);
bool isInside(std::string_view path, std::string_view folder);

// Every folder of the library (explicit ones and every snippet folder with its ancestors), sorted
// ignoring letter case; the top level is not listed.
std::vector<std::string> allFolders(const std::vector<Snippet>& snippets,
                                    const std::vector<std::string>& explicitFolders);
std::vector<std::string> children(std::string_view folder, const std::vector<std::string>& paths);

// False (nothing changed) for an empty old or new path, equal paths, or a move into its own subtree.
bool moveFolder(std::string_view from, std::string_view to, std::vector<Snippet>& snippets,
                std::vector<std::string>& folders);
void deleteFolder(std::string_view path, std::vector<Snippet>& snippets, std::vector<std::string>& folders);

// `wanted`, or `wanted` + " 2", " 3"… when another snippet of the folder has that name ignoring case.
std::string uniqueName(std::string_view wanted, std::string_view folder, const std::vector<Snippet>& snippets,
                       const std::optional<UUID>& excluding = std::nullopt);

// Turns every favourite of the history into a snippet in "Favourites" (unless a snippet already has
// its statement) and clears the favourite names. Returns the number of snippets made.
std::size_t migrateFavorites(std::vector<QueryHistoryEntry>& history, std::vector<Snippet>& snippets);

// The migration with its saves: the snippets are saved first, and only when that worked are the
// favourite names cleared in the stored history and in the caller's lists. Throws the snippet
// save's error, leaving both lists and both files as they were.
std::size_t migrateFavoritesAndSave(std::vector<QueryHistoryEntry>& history, std::vector<Snippet>& snippets);

// Writes the caller's snippets or explicit folders, keeping what another writer stored meanwhile.
// `previous` is the list before the change (what it held and the new list doesn't was removed);
// without it nothing is removed. Returns the list written; throws the file system's error.
std::vector<Snippet> saveSnippets(const std::vector<Snippet>& snippets,
                                  const std::optional<std::vector<Snippet>>& previous = std::nullopt);
std::vector<std::string> saveFolders(const std::vector<std::string>& folders,
                                     const std::optional<std::vector<std::string>>& previous = std::nullopt);

}  // namespace QueryLibrary
}  // namespace quarn
