// The snippet library: stored form and its defaults, folder paths, listing, moving and deleting
// folders, unique names, favourites turned into snippets (saved before the history forgets them),
// damaged files set aside and writers that merge.
#include "core/workspace/snippets.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "platform/unicode_text.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Folders = std::vector<std::string>;

// The first snippet in the fixture file and the JSON text expected by StoredFormAndDefaults both
// hold this instant, so a change here has to be made there too.
const Date t0 = *parseISO8601("2025-03-01T02:30:00Z");
// The connection stored with the fixture's first snippet. It is also given to each history entry
// built by favourite(), so that Migrate can show it is not carried over.
const UUID conn1 = *UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// The constructor tidies the folder it is given, so it gets an empty one and the field is assigned
// afterwards. That lets a test hold a folder such as " z " exactly as a file could. Each call
// draws a new UUID, so two snippets with equal text are still different ones, which matters where
// snippets are told apart by id.
Snippet snippet(std::string name, std::string folder, std::string sql = "SELECT 1") {
    Snippet s(UUID::random(), std::move(name), std::move(sql), t0, "");
    s.folder = std::move(folder);  // as stored, not normalized
    return s;
}

// Keeps the order of the snippets, so one comparison checks both the folders and that no snippet
// was dropped or reordered.
std::vector<std::string> foldersOf(const std::vector<Snippet>& snippets) {
    std::vector<std::string> out;
    for (const auto& s : snippets) out.push_back(s.folder);
    return out;
}

fs::path fixture(const std::string& name) { return test::sourceDir() / "tests/fixtures/workspace" / name; }

class SnippetStoreTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own directory.
    // The root has to point there before the first store call, or the stores would read and write
    // somewhere else.
    void SetUp() override { QuarnPaths::setRoot(dir / "Quarn"); }
    fs::path at(const std::string& name) { return dir / "Quarn" / name; }
    // An ofstream does not create missing folders, hence the first step. Binary mode keeps the
    // bytes as given, and the unnamed stream is closed at the end of its statement, so the text is
    // on disk before the caller goes on to load it.
    void put(const std::string& name, const std::string& text) {
        fs::create_directories(dir / "Quarn");
        std::ofstream(at(name), std::ios::binary) << text;
    }
    // Counts by prefix, leaving whatever follows "unreadable-" open. The Quarn directory must
    // already exist, as directory_iterator throws otherwise; put() creates it.
    std::size_t setAside(const std::string& name) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "Quarn"))
            n += e.path().filename().string().starts_with(name + ".unreadable-");
        return n;
    }
    test::TempDir dir;
};

TEST_F(SnippetStoreTest, StoredFormAndDefaults) {
    put("snippets.json", *platform::readFile(fixture("snippets.json")));
    put("snippet-folders.json", *platform::readFile(fixture("snippet-folders.json")));
    // Taken before load(), because a snippet without a stored creation time gets the time of
    // reading; taken later, it could exceed that time and the comparison below would fail.
    const Date before = now();
    auto snippets = Snippet::store().load();
    ASSERT_EQ(snippets.size(), 2u);
    EXPECT_EQ(snippets[0].folder, " Reports / daily ");  // a stored folder is kept as stored
    EXPECT_EQ(snippets[0].connectionID, conn1);
    EXPECT_EQ(snippets[0].updated, t0);  // updated defaults to created
    EXPECT_EQ(snippets[0].parameters(), std::vector<std::string>{"day"});
    EXPECT_EQ(snippets[1].folder, "");
    EXPECT_EQ(snippets[1].connectionID, std::nullopt);
    EXPECT_GE(snippets[1].created, before);  // created defaults to the time of reading
    EXPECT_EQ(snippets[1].updated, snippets[1].created);
    EXPECT_EQ(Snippet::folderStore().load(), (Folders{"Archive", "Reports/weekly"}));

    // Unlike loading, building a snippet in code normalizes its folder: " x / y /" is cut at the
    // slashes, each part is trimmed and the empty last one dropped, giving "x/y".
    Snippet made(*UUID::parse("55555555-2222-3333-4444-555555555555"), "n", "SELECT :a, :A", t0, " x / y /");
    EXPECT_EQ(made.folder, "x/y");
    EXPECT_EQ(made.updated, t0);
    // Pins the file format: keys in alphabetical order, times in UTC, no line break at the end,
    // and no connectionID key at all when the snippet has no connection.
    EXPECT_EQ(JSONFile<Snippet>::encode({made}), R"([
  {
    "created": "2025-03-01T02:30:00Z",
    "folder": "x/y",
    "id": "55555555-2222-3333-4444-555555555555",
    "name": "n",
    "sql": "SELECT :a, :A",
    "updated": "2025-03-01T02:30:00Z"
  }
])");
    // A missing folder or time is filled in, but a missing sql is not: one such entry makes the
    // whole decode fail instead of being skipped.
    EXPECT_EQ(JSONFile<Snippet>::decode(R"([{"id":"55555555-2222-3333-4444-555555555555","name":"n"}])"),
              std::nullopt);
}

// Only normalize trims. name and parent skip empty parts but keep blanks, so " a / b //c/ " has
// the last part " " and the parent " a / b /c". Trimming covers spaces and tabs but not line
// feeds, which is why "a\n" survives normalize while "\t" vanishes.
TEST(SnippetFolders, PathsTable) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* name;
        const char* parent;
    } cases[] = {
        {" a / b //c/ ", "a/b/c", " ", " a / b /c"},
        {"a", "a", "a", ""},
        {"", "", "", ""},
        {"/ /\t/", "", "\t", " "},
        {"a\n/b", "a\n/b", "b", "a\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryLibrary::normalize(c.path), c.normalized) << c.path;
        EXPECT_EQ(QueryLibrary::name(c.path), c.name) << c.path;
        EXPECT_EQ(QueryLibrary::parent(c.path), c.parent) << c.path;
    }
    // Whole path parts are compared, with letter case: a folder is inside itself, but "ab" is not
    // inside "a" although it starts with the same letter.
    EXPECT_TRUE(QueryLibrary::isInside("a/b", "a"));
    EXPECT_TRUE(QueryLibrary::isInside("a", "a"));
    EXPECT_FALSE(QueryLibrary::isInside("ab", "a"));
    EXPECT_FALSE(QueryLibrary::isInside("A/b", "a"));
}

TEST(SnippetFolders, AllFoldersAndChildren) {
    std::vector<Snippet> snippets{snippet("s", "x/y/z"), snippet("top", "")};
    // Parents are filled in, so "x/y/z" also yields "x" and "x/y". A snippet at the top level adds
    // no folder, and stored names are normalized.
    EXPECT_EQ(QueryLibrary::allFolders(snippets, {" Top "}), (Folders{"Top", "x", "x/y", "x/y/z"}));
    // The eight are Alpha, alpha, ALPHA, alpha/x, ALPHA/x, alpha2, beta and Zed; "alpha" and
    // "ALPHA" exist only as parents.
    auto all = QueryLibrary::allFolders(
        {snippet("a", "beta"), snippet("b", "Alpha"), snippet("c", "alpha/x")}, {"alpha2", "Zed", "ALPHA/x"});
    // Case-insensitively sorted; "Alpha" and "alpha" are two folders (paths compare exactly).
    ASSERT_EQ(all.size(), 8u);
    // Plain byte order would put "B2" before "b".
    EXPECT_EQ(QueryLibrary::allFolders({}, {"b", "A", "c", "B2"}), (Folders{"A", "b", "B2", "c"}));
    // Checks the order by lower-cased text only, so the test doesn't fix how names that differ
    // just in letter case, such as "Alpha" and "alpha", are ordered among themselves.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return platform::lowercased(a) < platform::lowercased(b);
    }));
    // children returns direct children found in the list and makes up no parents: "A/d" yields no
    // "A" at the top level, and the empty path is not its own child.
    Folders list{"a", "a/b", "a/c", "b", "", "a/b/c", "A/d"};
    EXPECT_EQ(QueryLibrary::children("", list), (Folders{"a", "b"}));
    EXPECT_EQ(QueryLibrary::children("a", list), (Folders{"a/b", "a/c"}));
}

TEST(SnippetFolders, Move) {
    std::vector<Snippet> snippets{snippet("deep", "a/b/c"), snippet("other", "ab"), snippet("top", "")};
    Folders folders{"a", " z ", "ab"};
    auto untouched = snippets;
    // Both paths are normalized before they are judged: " / " counts as empty and " a/" as the
    // same folder as "a". Moving "a" to "a/b/n" would put the folder inside itself.
    struct Refused {
        const char* name;
        const char* from;
        const char* to;
    } refused[] = {{"empty old", " / ", "x"},
                   {"empty new", "a", ""},
                   {"same", "a", " a/"},
                   {"into itself", "a", "a/b/n"}};
    for (const auto& r : refused) {
        EXPECT_FALSE(QueryLibrary::moveFolder(r.from, r.to, snippets, folders)) << r.name;
        EXPECT_EQ(snippets, untouched) << r.name;
        EXPECT_EQ(folders, (Folders{"a", " z ", "ab"})) << r.name;
    }
    // Only the leading "a" is swapped, so "a/b/c" becomes "abc/n/b/c" and "ab" stays. The folder
    // list comes back normalized and sorted, hence "z" for " z ".
    EXPECT_TRUE(QueryLibrary::moveFolder("a", "abc/n", snippets, folders));  // only the same letters: allowed
    EXPECT_EQ(foldersOf(snippets), (Folders{"abc/n/b/c", "ab", ""}));
    // Moving a folder does not count as editing the snippets in it.
    EXPECT_EQ(snippets[0].updated, t0);
    EXPECT_EQ(folders, (Folders{"ab", "abc/n", "z"}));

    // The old folder need not exist: the move still succeeds and the new path is added to the
    // list.
    EXPECT_TRUE(QueryLibrary::moveFolder("nobody", "q", snippets, folders));
    EXPECT_EQ(foldersOf(snippets), (Folders{"abc/n/b/c", "ab", ""}));
    EXPECT_EQ(folders, (Folders{"ab", "abc/n", "q", "z"}));
}

TEST(SnippetFolders, Delete) {
    std::vector<Snippet> snippets{snippet("own", "a/b"), snippet("deeper", "a/b/c/d"),
                                  snippet("elsewhere", "a/bc"), snippet("top", "t")};
    Folders folders{"a/b", "a/b/c", " a / b / e ", "x"};
    // Deleting a folder moves its contents up to the parent: "a/b" becomes "a" and "a/b/c/d"
    // becomes "a/c/d", while "a/bc" is another folder. The stored list doesn't gain "a", as
    // allFolders derives it from the snippets.
    QueryLibrary::deleteFolder(" a/b ", snippets, folders);
    EXPECT_EQ(foldersOf(snippets), (Folders{"a", "a/c/d", "a/bc", "t"}));
    EXPECT_EQ(folders, (Folders{"a/c", "a/e", "x"}));

    // The parent of a top-level folder is the empty path, so its snippet lands at the top level;
    // no snippet is ever deleted along with its folder.
    QueryLibrary::deleteFolder("t", snippets, folders);
    EXPECT_EQ(snippets[3].folder, "");
    EXPECT_EQ(snippets.size(), 4u);

    // " / " normalizes to no folder, so no snippet moves, yet the list is still tidied: trimmed,
    // without empty names and with duplicates merged.
    Folders messy{" x ", "", "x", "y"};
    QueryLibrary::deleteFolder(" / ", snippets, messy);
    EXPECT_EQ(foldersOf(snippets), (Folders{"a", "a/c/d", "a/bc", ""}));
    EXPECT_EQ(messy, (Folders{"x", "y"}));
}

TEST(SnippetNames, UniqueName) {
    std::vector<Snippet> snippets{snippet("Report", "f"), snippet("report 2", "f"), snippet("Other", "g")};
    // Numbering starts at 2 and names are compared without letter case: "Report" is taken, "report
    // 2" blocks "Report 2", so the result is "Report 3", in the spelling that was asked for.
    // Neither name nor folder is trimmed, so " Report" is free and " g" is not "g". The excluded
    // id lets a snippet keep its own name when saved again.
    struct Case {
        const char* name;
        const char* wanted;
        const char* folder;
        std::optional<UUID> excluding;
        const char* expected;
    } cases[] = {
        {"taken twice", "Report", "f", std::nullopt, "Report 3"},
        {"letter case", "REPORT", "f", std::nullopt, "REPORT 3"},
        {"excluding itself", "Report", "f", snippets[0].id, "Report"},
        {"another folder", "Other", "f", std::nullopt, "Other"},
        {"folder compared exactly", "Other", " g", std::nullopt, "Other"},
        {"free", " Report", "f", std::nullopt, " Report"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryLibrary::uniqueName(c.wanted, c.folder, snippets, c.excluding), c.expected) << c.name;
}

// The values are matched to the entry's fields by position, so a field added or moved there has to
// be followed here. Without a name the entry is not a favourite.
QueryHistoryEntry favourite(std::string sql, std::optional<std::string> name, int secondsAfter = 0) {
    return QueryHistoryEntry{UUID::random(),
                             std::move(sql),
                             conn1,
                             "prod",
                             "shop",
                             t0 + std::chrono::seconds(secondsAfter),
                             1,
                             std::nullopt,
                             std::nullopt,
                             std::move(name)};
}

TEST(SnippetFavourites, Migrate) {
    // Only "first" becomes a snippet. "SELECT 2" is no favourite, "second" repeats SQL that was
    // just taken over, and "SELECT 3" is already stored, even though under another name and
    // folder.
    std::vector<QueryHistoryEntry> history{
        favourite("SELECT 1", "first", 3), favourite("SELECT 2", std::nullopt, 2),
        favourite("SELECT 1", "second", 1), favourite("SELECT 3", "known")};
    std::vector<Snippet> snippets{snippet("old", "deep/folder", "SELECT 3")};
    EXPECT_EQ(QueryLibrary::migrateFavorites(history, snippets), 1u);
    ASSERT_EQ(snippets.size(), 2u);
    EXPECT_EQ(snippets[1].name, "first");
    EXPECT_EQ(snippets[1].sql, "SELECT 1");
    EXPECT_EQ(snippets[1].folder, "Favourites");
    EXPECT_EQ(snippets[1].created, t0 + std::chrono::seconds(3));
    EXPECT_EQ(snippets[1].updated, snippets[1].created);
    EXPECT_EQ(snippets[1].connectionID, std::nullopt);
    EXPECT_EQ(history.size(), 4u);
    // The skipped favourites lose their mark too, so a later run has nothing left to do; the
    // entries themselves stay in the history.
    for (const auto& e : history) EXPECT_FALSE(e.isFavorite()) << e.sql;
}

TEST_F(SnippetStoreTest, MigrationSavesSnippetsBeforeTheHistoryForgetsItsFavourites) {
    auto history = QueryHistory::save({favourite("SELECT 1", "one")});
    std::vector<Snippet> snippets;

    // The snippet file can't be written (a folder stands in its place): nothing changes anywhere.
    fs::create_directories(at("snippets.json"));
    // After the throw both the caller's lists and the file on disk are checked, since a failed
    // save must leave the favourite in each of them.
    EXPECT_ANY_THROW(QueryLibrary::migrateFavoritesAndSave(history, snippets));
    EXPECT_EQ(history[0].favoriteName, "one");
    EXPECT_TRUE(snippets.empty());
    EXPECT_EQ(QueryHistory::load()[0].favoriteName, "one");

    // fs::remove takes away a folder only when it is empty, so this also fails if the failed save
    // left something inside.
    fs::remove(at("snippets.json"));
    EXPECT_EQ(QueryLibrary::migrateFavoritesAndSave(history, snippets), 1u);
    EXPECT_FALSE(history[0].isFavorite());
    EXPECT_FALSE(QueryHistory::load()[0].isFavorite());
    ASSERT_EQ(Snippet::store().load().size(), 1u);
    EXPECT_EQ(Snippet::store().load(), snippets);
    EXPECT_EQ(QueryLibrary::migrateFavoritesAndSave(history, snippets), 0u);
}

TEST_F(SnippetStoreTest, DamagedFilesAreSetAsideAndWritersMerge) {
    // A single entry with a bad id makes the whole file unreadable, and it then loads as an empty
    // list.
    put("snippets.json", R"([{"id":"not a uuid","name":"n","sql":"s"}])");
    put("snippet-folders.json", "[1]");
    EXPECT_TRUE(Snippet::store().load().empty());
    const std::vector<Snippet> loaded;

    // The second argument is the list the window started from. Differences from it are the
    // window's own changes, and these are applied to what is stored now.
    auto windowA = QueryLibrary::saveSnippets({snippet("a", "")}, loaded);
    EXPECT_EQ(setAside("snippets.json"), 1u);
    auto windowB = QueryLibrary::saveSnippets({snippet("b", "")}, loaded);
    EXPECT_EQ(windowB.size(), 2u);  // A's snippet kept

    // The copy must be made before clear(): "a" is in it but no longer in windowA, which marks it
    // as deleted, whereas "b" was never in it and is kept.
    auto before = windowA;
    windowA.clear();  // A deletes its snippet; B's stays
    auto stored = QueryLibrary::saveSnippets(windowA, before);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "b");
    EXPECT_EQ(Snippet::store().load(), stored);

    QueryLibrary::saveFolders({"x"}, Folders{});
    EXPECT_EQ(setAside("snippet-folders.json"), 1u);
    QueryLibrary::saveFolders({"y"}, Folders{});
    // "x" was in the starting list and is gone from the new one, so it is removed.
    EXPECT_EQ(QueryLibrary::saveFolders({"y"}, Folders{"x", "y"}), (Folders{"y"}));
    // Without a starting list nothing counts as removed: "z" is added and "y" stays. The saved
    // list is not sorted; the caller's folders come first.
    EXPECT_EQ(QueryLibrary::saveFolders({"z"}), (Folders{"z", "y"}));
}

}  // namespace
}  // namespace quarn
