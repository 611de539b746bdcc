// The query history: its stored form, the record rule (reruns, connections, trimming past
// favourites), search, masking of secrets, damaged files set aside, and writers that merge.
#include "core/workspace/query_history.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sql/redaction.h"
#include "platform/files.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using List = std::vector<QueryHistoryEntry>;

// Shared base values for the tests below. The parse results are dereferenced unchecked, so each
// literal has to stay well-formed. conn1 is also the connection ID that the stored-form test
// expects from its fixture file, so changing it here breaks that test.
const Date t0 = *parseISO8601("2025-03-01T02:30:00Z");
const UUID conn1 = *UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const UUID conn2 = *UUID::parse("BBBBBBBB-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// Every call draws a random id, so when a test finds an earlier entry's id on a rerun, that id
// must have been carried over rather than matched by chance. A negative secondsAfter makes an
// entry older than t0. The initializer is positional and has to follow the member order of
// QueryHistoryEntry.
QueryHistoryEntry entry(std::string sql, UUID connection = conn1, int secondsAfter = 0,
                        std::optional<std::string> favorite = std::nullopt) {
    return QueryHistoryEntry{UUID::random(),
                             std::move(sql),
                             connection,
                             "prod",
                             "shop",
                             t0 + std::chrono::seconds(secondsAfter),
                             5,
                             std::nullopt,
                             std::nullopt,
                             std::move(favorite)};
}

fs::path fixture(const std::string& name) { return test::sourceDir() / "tests/fixtures/workspace" / name; }

// The data root is process-wide state, so SetUp points it at this test's own directory before each
// test. Without that, a test would merge whatever history an earlier one had stored.
class QueryHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override { QuarnPaths::setRoot(dir / "Quarn"); }
    fs::path file() { return dir / "Quarn" / "query-history.json"; }
    // Each case of a test starts from no stored history (what is stored is merged into every write).
    void fresh() { fs::remove(file()); }
    // Binary mode keeps the bytes exactly as given, which the set-aside test relies on when it
    // compares them. The temporary stream closes at the end of its statement, so the text is on
    // disk before the next load. The folder is created first because nothing may have been written
    // under the root yet.
    void put(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    // The data folder must already exist, because directory_iterator throws otherwise; call this
    // after put or a successful write. Iteration order is unspecified, so an index into the result
    // means something only when it holds a single file.
    std::vector<fs::path> setAside() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / "Quarn"))
            if (e.path().filename().string().starts_with("query-history.json.unreadable-"))
                out.push_back(e.path());
        return out;
    }
    test::TempDir dir;
};

TEST_F(QueryHistoryTest, StoredFormReadsDefaultsAndWritesSortedKeys) {
    put(*platform::readFile(fixture("query-history.json")));
    auto list = QueryHistory::load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sql, "SELECT 1");
    EXPECT_EQ(list[0].rows, std::nullopt);
    EXPECT_EQ(list[0].error, std::nullopt);  // null reads as absent
    EXPECT_FALSE(list[0].isFavorite());
    EXPECT_EQ(list[1].connectionID, conn1);  // UUID text read ignoring case
    EXPECT_EQ(list[1].rows, 7);
    EXPECT_TRUE(list[1].isFavorite());  // an empty name is a favourite
    EXPECT_EQ(list[1].favoriteName, "");

    QueryHistory::save(list);
    // The whole text is compared, so key order, two-space indent and the lack of a final newline
    // are all part of the format. Absent optionals leave out their key, while an empty
    // favoriteName is written as "", since dropping it would turn a favourite into an ordinary
    // entry.
    EXPECT_EQ(*platform::readFile(file()), R"([
  {
    "connectionID": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",
    "connectionName": "prod",
    "id": "11111111-2222-3333-4444-555555555555",
    "milliseconds": 12,
    "ranAt": "2025-03-01T02:30:00Z",
    "schema": "shop",
    "sql": "SELECT 1"
  },
  {
    "connectionID": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",
    "connectionName": "prod",
    "error": "Table 'shop.t' doesn't exist",
    "favoriteName": "",
    "id": "22222222-2222-3333-4444-555555555555",
    "milliseconds": 3,
    "ranAt": "2025-03-01T02:29:00Z",
    "rows": 7,
    "schema": "shop",
    "sql": "SELECT * FROM t"
  }
])");
}

TEST_F(QueryHistoryTest, OneEntryWithoutItsSchemaEmptiesTheLoadAndIsSetAsideOnTheNextWrite) {
    const auto damaged = *platform::readFile(fixture("query-history-no-schema.json"));
    put(damaged);
    EXPECT_TRUE(QueryHistory::load().empty());
    EXPECT_TRUE(fs::exists(file()));  // loading alone changes nothing

    // The unreadable file contributes no entries to the merge, so the result holds just the new
    // one. Its original bytes must survive under the set-aside name, which is checked next.
    auto list = QueryHistory::record(entry("SELECT 3"), {});
    ASSERT_EQ(list.size(), 1u);
    auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*platform::readFile(aside[0]), damaged);
    EXPECT_EQ(QueryHistory::load(), list);

    put("not json");
    QueryHistory::save(list);
    // Two files show that the second set-aside got a name of its own instead of overwriting the
    // first.
    EXPECT_EQ(setAside().size(), 2u);
    EXPECT_EQ(QueryHistory::load(), list);
}

// Trailing semicolons and blanks may alternate, so one pass for each kind isn't enough: "SELECT
// 1;; ; \n;" has to come down to "SELECT 1". Quotes get no special treatment, so literals that
// differ only in the length of a blank run normalize to the same text.
TEST(QueryHistoryNormalized, Table) {
    struct Case {
        const char* name;
        const char* sql;
        const char* expected;
    } cases[] = {
        {"tabs, lines and a semicolon", "\tSELECT  a,\n\t b\r\nFROM t ;\n", "SELECT a, b FROM t"},
        {"a tail of semicolons and blanks", "SELECT 1;; ; \n;", "SELECT 1"},
        {"a leading semicolon", ";SELECT 1", "SELECT 1"},
        {"letter case kept", "select 1", "select 1"},
        {"runs inside quotes collapse too", "SELECT 'a   b'", "SELECT 'a b'"},
        {"Unicode blanks", "SELECT\u00A01\u2028FROM\u3000t", "SELECT 1 FROM t"},
        {"an inner semicolon stays", "SELECT 1; SELECT 2", "SELECT 1; SELECT 2"},
        {"only blanks", " ;\n ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QueryHistory::normalized(c.sql), c.expected) << c.name;
}

TEST_F(QueryHistoryTest, RecordRule) {
    // A rerun with other spacing and no semicolon replaces the older entry and keeps its id.
    auto first = entry("SELECT *\n  FROM t;", conn1, 0);
    auto list = QueryHistory::record(first, {});
    auto rerun = entry("SELECT * FROM t", conn1, 10);
    list = QueryHistory::record(rerun, list);
    ASSERT_EQ(list.size(), 1u);
    // The older id survives while the time and SQL text come from the rerun, so the entry stays
    // the same one to anything that refers to it by id.
    EXPECT_EQ(list[0].id, first.id);
    EXPECT_EQ(list[0].ranAt, rerun.ranAt);
    EXPECT_EQ(list[0].sql, "SELECT * FROM t");

    // Two connections give two entries; capitals give another entry on one connection.
    list = QueryHistory::record(entry("SELECT * FROM t", conn2, 20), list);
    list = QueryHistory::record(entry("select * from t", conn1, 30), list);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].sql, "select * from t");
    EXPECT_EQ(list[1].connectionID, conn2);

    // Entries stored by the first part would otherwise be merged into the next result and upset
    // its counts.
    fresh();
    // A favourite rerun moves to the front with its name; a non-favourite rerun drops a name it carries.
    List favs{entry("SELECT 2", conn1, 5, "two"), entry("SELECT 3", conn1, 4)};
    auto out = QueryHistory::record(entry("SELECT 2;", conn1, 50), favs);
    EXPECT_EQ(out[0].id, favs[0].id);
    EXPECT_EQ(out[0].favoriteName, "two");
    // The favourite name is taken from the entry being replaced, not from the incoming one.
    // "SELECT 3" was not a favourite, so "new name" is dropped.
    out = QueryHistory::record(entry("SELECT 3", conn1, 60, "new name"), out);
    EXPECT_EQ(out[0].id, favs[1].id);
    EXPECT_EQ(out[0].favoriteName, std::nullopt);
    EXPECT_EQ(out.size(), 2u);

    // Only the newest duplicate goes; older duplicates already in the list stay.
    fresh();
    // The rerun replaces the entry at second 3 and takes over its id; those at seconds 2 and 1
    // stay, giving three. Removing every match would leave one.
    List dups{entry("SELECT 9", conn1, 3), entry("SELECT 9", conn1, 2), entry("SELECT 9", conn1, 1)};
    out = QueryHistory::record(entry("SELECT 9", conn1, 70), dups);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, dups[0].id);
    EXPECT_EQ(out[1].id, dups[1].id);
    EXPECT_EQ(out[2].id, dups[2].id);
}

TEST_F(QueryHistoryTest, TrimKeepsFavourites) {
    List list;
    for (int i = 0; i < 2000; ++i) list.push_back(entry("SELECT " + std::to_string(i), conn1, -i));
    for (int i = 0; i < 5; ++i)
        list.insert(list.begin() + 400 * i,
                    entry("SELECT 'fav" + std::to_string(i) + "'", conn1, -400 * i, "f"));
    const auto lastPlain = list.back();
    // The list holds 2000 plain entries and 5 favourites. The new one makes 2001 plain, one over
    // the limit, so the oldest plain entry goes and 2000 + 5 = 2005 remain.
    auto out = QueryHistory::record(entry("SELECT 'new'", conn1, 100), list);
    EXPECT_EQ(out.size(), 2005u);
    EXPECT_EQ(out[0].sql, "SELECT 'new'");
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const auto& e) { return e.isFavorite(); }), 5);
    EXPECT_EQ(std::find(out.begin(), out.end(), lastPlain), out.end());
    EXPECT_EQ(QueryHistory::load().size(), 2005u);
    // Kept entries keep their relative order.
    EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), list.begin()));

    fresh();
    List favourites;
    for (int i = 0; i < 2500; ++i) favourites.push_back(entry("SELECT " + std::to_string(i), conn1, -i, "f"));
    // Favourites don't count towards the limit, so all 2500 stay beside the new entry.
    EXPECT_EQ(QueryHistory::record(entry("SELECT 'x'", conn1, 100), favourites).size(), 2501u);
}

TEST_F(QueryHistoryTest, AccountStatementsAreStoredMasked) {
    auto e = entry("CREATE USER 'app'@'%' IDENTIFIED BY 'S3cret!pw'");
    e.error = "Operation CREATE USER failed for 'app'@'%' IDENTIFIED BY 'S3cret!pw'";
    auto list = QueryHistory::record(e, {});
    // The raw file is searched rather than a loaded list, so a secret left in any field would show
    // up, including the error text that repeats the statement.
    const auto text = *platform::readFile(file());
    EXPECT_EQ(text.find("S3cret!pw"), std::string::npos) << text;
    EXPECT_EQ(list[0].sql, SQL::redactingSecrets(e.sql));
    EXPECT_NE(list[0].sql.find(SQL::secretMask), std::string::npos);
    EXPECT_EQ(list[0].error->find("S3cret!pw"), std::string::npos);
    // A rerun of the same statement is still recognised from its masked form.
    list = QueryHistory::record(entry("CREATE USER 'app'@'%' IDENTIFIED BY 'other'"), list);
    // The two passwords differ, but both statements mask to the same text, so the second replaces
    // the first.
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(QueryHistoryTest, TwoWindowsKeepEachOthersEntries) {
    const List loaded = QueryHistory::load();  // both windows start from the same (empty) file
    auto windowA = QueryHistory::record(entry("SELECT 'a'", conn1, 1), loaded);
    auto windowB = QueryHistory::record(entry("SELECT 'b'", conn2, 2), loaded);
    // B passed an empty list, so "SELECT 'a'" can only have come from the stored file during the
    // merge.
    ASSERT_EQ(windowB.size(), 2u);
    EXPECT_EQ(windowB[0].sql, "SELECT 'b'");
    EXPECT_EQ(windowB[1].sql, "SELECT 'a'");

    // A marks a favourite from its stale list: B's entry survives the save.
    auto before = windowA;
    windowA[0].favoriteName = "mine";
    // The second argument is the list as it was before the change. B's entry is in neither list,
    // so its absence means A never saw it, not that A removed it.
    windowA = QueryHistory::save(windowA, before);
    ASSERT_EQ(windowA.size(), 2u);
    EXPECT_EQ(QueryHistory::load().size(), 2u);

    // B removes A's entry (saving with its list before the change) while A records another one.
    QueryHistory::record(entry("SELECT 'a2'", conn1, 3), windowA);
    before = windowB;
    windowB.erase(windowB.begin() + 1);
    // "SELECT 'a'" is in before but not in windowB, so it counts as removed, even though A has
    // since stored a favourite name on it. "SELECT 'a2'" is in neither list and is kept. By time,
    // that leaves second 3 ahead of second 2.
    auto stored = QueryHistory::save(windowB, before);
    std::vector<std::string> sqls;
    for (const auto& e : stored) sqls.push_back(e.sql);
    EXPECT_EQ(sqls, (std::vector<std::string>{"SELECT 'a2'", "SELECT 'b'"}));
    EXPECT_EQ(QueryHistory::load(), stored);
}

TEST_F(QueryHistoryTest, WithoutADataFolderRecordStillReturnsTheList) {
    std::ofstream(dir / "plain-file") << "x";  // a file where the data folder should be
    // A folder can't be created beneath a regular file, so every write fails here. Record and save
    // must still return the full list, so that the history goes on working in memory, while load
    // gives an empty one.
    QuarnPaths::setRoot(dir / "plain-file");
    auto out = QueryHistory::record(entry("SELECT 1"), {entry("SELECT 0", conn1, -1)});
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sql, "SELECT 1");
    EXPECT_EQ(QueryHistory::save(out), out);
    EXPECT_TRUE(QueryHistory::load().empty());
}

TEST(QueryHistorySearch, Table) {
    List list{entry("select name from users"), entry("SELECT 1", conn1, 0, "Weekly Report"),
              entry("SELECT 'Straße'"), entry("SELECT  2")};
    // The expected numbers are indexes into list, and matches keep list order. Entry 3 alone
    // contains two spaces in a row, so it is the only match for the blank search. Entry 1 is found
    // by its favourite name for "weekly" and by its SQL for "select".
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"empty text gives everything", "", {0, 1, 2, 3}},
        {"capitals find lower case", "USERS", {0}},
        {"favourite names are searched", "weekly", {1}},
        {"keywords in any case", "select", {0, 1, 2, 3}},
        {"non-ASCII case", "STRAßE", {2}},
        {"spaces are not trimmed", "  ", {3}},
        {"no match", "delete", {}},
    };
    for (const auto& c : cases) {
        List expected;
        for (auto i : c.expected) expected.push_back(list[i]);
        EXPECT_EQ(QueryHistory::search(list, c.text), expected) << c.name;
    }
}

}  // namespace
}  // namespace quarn
