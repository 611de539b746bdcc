/*
 * Keeps a library of saved statements in a tree of folders, where a folder is nothing but a path
 * string carried by snippets or listed on its own. The folder operations rewrite those strings in
 * lists the caller holds and touch no file; the save functions then merge such a list with what is
 * stored and return the result, which the caller should go on with. Paths are compared byte for
 * byte, so they have to go through normalize first, as the constructor and the move and delete
 * operations do. Favourites from the query history enter the library as snippets through the
 * migration functions.
 */
#include "core/workspace/snippets.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/storage/quarn_paths.h"
#include "core/workspace/sql_parameters.h"
#include "core/workspace/store_merge.h"
#include "platform/unicode_text.h"

namespace quarn {

// The initializers read the parameters, not the members of the same names. normalize returns a new
// string, so the view passed as folder need not outlive the call.
Snippet::Snippet(UUID id, std::string name, std::string sql, Date created, std::string_view folder,
                 std::optional<UUID> connectionID)
    : id(id),
      name(std::move(name)),
      sql(std::move(sql)),
      created(created),
      folder(QueryLibrary::normalize(folder)),
      connectionID(connectionID),
      updated(created) {}

std::vector<std::string> Snippet::parameters() const { return SQLParameters::names(sql); }

JSONFile<Snippet> Snippet::store() { return JSONFile<Snippet>(QuarnPaths::root() / "snippets.json"); }
JSONFile<std::string> Snippet::folderStore() {
    return JSONFile<std::string>(QuarnPaths::root() / "snippet-folders.json");
}

void to_json(Json& j, const Snippet& s) {
    j = Json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["sql"] = s.sql;
    j["created"] = s.created;
    j["folder"] = s.folder;
    putOptional(j, "connectionID", s.connectionID);
    j["updated"] = s.updated;
}

// A record without id, name or sql is refused by required, while the other fields have fallbacks.
// The updated date falls back to the created date, so created has to be read before it.
void from_json(const Json& j, Snippet& s) {
    s.id = required<UUID>(j, "id");
    s.name = required<std::string>(j, "name");
    s.sql = required<std::string>(j, "sql");
    s.created = orDefault<Date>(j, "created", now());
    s.folder = orDefault<std::string>(j, "folder", "");
    s.connectionID = optional<UUID>(j, "connectionID");
    s.updated = orDefault<Date>(j, "updated", s.created);
}

namespace QueryLibrary {

namespace {

// The non-empty "/"-segments of a path, untrimmed.
std::vector<std::string_view> segments(std::string_view path) {
    // The results are views into the path, so they are valid only while the caller's text lives.
    // Empty pieces are skipped: "/a//b/" gives "a" and "b", and an empty path gives nothing.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Joins the first count parts, which must not exceed the number of parts; a count of 0 gives the
// empty path, the top level.
std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out.append(parts[i]);
    }
    return out;
}

std::string_view trimmedBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Explicit folders as the folder operations leave them: no empty ones, no duplicates, plain order.
std::vector<std::string> tidied(std::vector<std::string> folders) {
    std::erase_if(folders, [](const std::string& f) { return f.empty(); });
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

}  // namespace

// Blanks are trimmed from each segment and segments left empty are dropped, so " a / b //" becomes
// "a/b". Blanks within a segment stay, as does letter case.
std::string normalize(std::string_view path) {
    std::vector<std::string_view> kept;
    for (auto segment : segments(path))
        if (auto t = trimmedBlanks(segment); !t.empty()) kept.push_back(t);
    return joined(kept, kept.size());
}

std::string name(std::string_view path) {
    auto parts = segments(path);
    return parts.empty() ? std::string() : std::string(parts.back());
}

// The parent of "a/b/c" is "a/b"; a top-level folder and the empty path both give the empty
// string, which is what ends the upward walk in allFolders.
std::string parent(std::string_view path) {
    auto parts = segments(path);
    return parts.empty() ? std::string() : joined(parts, parts.size() - 1);
}

// A folder counts as inside itself. The check for the slash keeps siblings with a common prefix
// apart: "ab/c" is not inside "a", but "a/c" is.
bool isInside(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::vector<std::string> allFolders(const std::vector<Snippet>& snippets,
                                    const std::vector<std::string>& explicitFolders) {
    std::set<std::string> found;
    // Walks from a path up to the top level, so "a/b/c" adds "a/b/c", "a/b" and "a". The parent is
    // taken before the path is moved into the set, since the moved-from string can't be relied on
    // afterwards.
    auto add = [&](std::string path) {
        while (!path.empty()) {
            auto up = parent(path);
            if (!found.insert(std::move(path)).second) break;  // its ancestors are in already
            path = std::move(up);
        }
    };
    for (const auto& f : explicitFolders) add(normalize(f));
    for (const auto& s : snippets) add(s.folder);

    // The original path is the second part of the key, so paths that differ only in letter case
    // both stay and have a fixed order.
    std::vector<std::pair<std::string, std::string>> keyed;  // (lower-cased, path)
    keyed.reserve(found.size());
    for (const auto& f : found) keyed.emplace_back(platform::lowercased(f), f);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [key, path] : keyed) out.push_back(std::move(path));
    return out;
}

// Gives direct children only, in the order of the list; an empty folder gives the top-level ones.
// An intermediate folder appears only if it is in the list itself, which allFolders ensures by
// adding ancestors.
std::vector<std::string> children(std::string_view folder, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (!p.empty() && parent(p) == folder) out.push_back(p);
    return out;
}

bool moveFolder(std::string_view from, std::string_view to, std::vector<Snippet>& snippets,
                std::vector<std::string>& folders) {
    const std::string oldPath = normalize(from), newPath = normalize(to);
    // The slash in the prefix test lets "a" move to "ab" while it refuses "a" to "a/b", which
    // would put the folder below itself.
    if (oldPath.empty() || newPath.empty() || oldPath == newPath || newPath.starts_with(oldPath + "/"))
        return false;
    // Swaps the leading part and keeps the rest: moving "a/b" to "c" turns "a/b/d" into "c/d", and
    // a path outside the folder is returned unchanged.
    auto rewrite = [&](const std::string& path) {
        return isInside(path, oldPath) ? newPath + path.substr(oldPath.size()) : path;
    };
    for (auto& s : snippets) s.folder = rewrite(s.folder);
    std::vector<std::string> next;
    next.reserve(folders.size() + 1);
    for (const auto& f : folders) next.push_back(rewrite(normalize(f)));
    // The target is listed explicitly so that it exists even when no snippet lies in it. If a
    // rewritten entry already gave it, tidied removes the duplicate.
    next.push_back(newPath);
    folders = tidied(std::move(next));
    return true;
}

// Removes the folder but no snippet: contents move up one level. Deleting "a/b" puts its snippets
// in "a" and turns "a/b/c" into "a/c"; deleting the top-level "a" turns "a/c" into "c".
void deleteFolder(std::string_view path, std::vector<Snippet>& snippets, std::vector<std::string>& folders) {
    const std::string gone = normalize(path);
    const std::string up = parent(gone);
    auto rewrite = [&](const std::string& p) {
        std::string_view rest = std::string_view(p).substr(std::min(gone.size(), p.size()));
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        // For a top-level folder the parent is empty and the joined text starts with a slash;
        // normalize removes it, and likewise the trailing slash when nothing remains.
        return normalize(up + "/" + std::string(rest));
    };
    for (auto& s : snippets)
        if (isInside(s.folder, gone)) s.folder = rewrite(s.folder);
    std::vector<std::string> next;
    for (const auto& f : folders) {
        auto n = normalize(f);
        if (n == gone) continue;
        next.push_back(isInside(n, gone) ? rewrite(n) : n);
    }
    folders = tidied(std::move(next));
}

// The excluded id lets a snippet keep its own name when it is being renamed or saved again. The
// folder is compared exactly, so pass it normalized.
std::string uniqueName(std::string_view wanted, std::string_view folder, const std::vector<Snippet>& snippets,
                       const std::optional<UUID>& excluding) {
    std::unordered_set<std::string> taken;
    for (const auto& s : snippets)
        if (s.folder == folder && (!excluding || s.id != *excluding))
            taken.insert(platform::lowercased(s.name));
    if (!taken.contains(platform::lowercased(wanted))) return std::string(wanted);
    // Ends because the set of taken names is finite. With "report" and "Report 2" taken, "Report"
    // becomes "Report 3".
    for (std::size_t n = 2;; ++n) {
        std::string candidate = std::string(wanted) + " " + std::to_string(n);
        if (!taken.contains(platform::lowercased(candidate))) return candidate;
    }
}

std::size_t migrateFavorites(std::vector<QueryHistoryEntry>& history, std::vector<Snippet>& snippets) {
    std::unordered_set<std::string> statements;
    for (const auto& s : snippets) statements.insert(s.sql);
    std::size_t made = 0;
    for (auto& entry : history) {
        if (!entry.favoriteName) continue;
        // The set also takes in the statements added here, so two favourites with the same text
        // give one snippet, named after the first. Statements match by exact text.
        if (statements.insert(entry.sql).second) {
            snippets.emplace_back(UUID::random(), *entry.favoriteName, entry.sql, entry.ranAt, "Favourites");
            ++made;
        }
        entry.favoriteName.reset();
    }
    return made;
}

// Works on copies, so the caller's lists are replaced only after the saves. Snippets are stored
// before the history loses its favourite names; in the reverse order a failed snippet save would
// lose the favourites.
std::size_t migrateFavoritesAndSave(std::vector<QueryHistoryEntry>& history, std::vector<Snippet>& snippets) {
    auto nextHistory = history;
    auto nextSnippets = snippets;
    const std::size_t made = migrateFavorites(nextHistory, nextSnippets);
    // The history is compared rather than the count, because favourites whose statements already
    // had snippets are cleared too and need saving although the count is 0.
    if (nextHistory == history) return 0;
    auto savedSnippets = saveSnippets(nextSnippets, snippets);  // throws: nothing changed
    history = QueryHistory::save(nextHistory, history);
    snippets = std::move(savedSnippets);
    return made;
}

std::vector<Snippet> saveSnippets(const std::vector<Snippet>& snippets,
                                  const std::optional<std::vector<Snippet>>& previous) {
    // The merge runs inside update on the list just read from the file, so it sees what others
    // have stored since the caller loaded its own. The caller's records come first, then the
    // stored ones it has not seen.
    return Snippet::store().update([&](std::vector<Snippet> stored) {
        auto out = snippets;
        for (auto& s :
             workspace_internal::unseenRecords(snippets, previous ? &*previous : nullptr, std::move(stored)))
            out.push_back(std::move(s));
        return out;
    });
}

std::vector<std::string> saveFolders(const std::vector<std::string>& folders,
                                     const std::optional<std::vector<std::string>>& previous) {
    return Snippet::folderStore().update([&](std::vector<std::string> stored) {
        // Known are the folders being saved and those of the previous list, so a stored folder
        // missing from the new list but present in the previous one stays removed. Saving "a"
        // after "a", "b" over a stored "a", "b", "c" writes "a", "c".
        std::unordered_set<std::string> known(folders.begin(), folders.end());
        if (previous) known.insert(previous->begin(), previous->end());
        auto out = folders;
        for (auto& f : stored)
            if (known.insert(f).second) out.push_back(std::move(f));
        return out;
    });
}

}  // namespace QueryLibrary
}  // namespace quarn
