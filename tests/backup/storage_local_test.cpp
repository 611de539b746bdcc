/*
 * Checks local backup folders from the free space test before a dump to the pruning of old ones.
 * Helpers build small dump folders: "@.json" supplies the date for sorting, and "@.done.json"
 * marks a dump as complete. The storage object works on one job's folder, the catalog lists the
 * dumps in it, and retention deletes the oldest complete ones beyond the limit. Each test has its
 * own temporary folder, so none depends on another.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/backup_engine.h"
#include "core/backup/backup_storage.h"
#include "core/storage/quarn_error.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders, so a test can name a nested path directly.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A dump folder whose "begin" is the given minute of 1 March 2025.
void dump(const fs::path& folder, int minute, bool complete) {
    char begin[32];
    std::snprintf(begin, sizeof begin, "2025-03-01 10:%02d:00", minute);
    // The date comes from this text and not from file times, so the order doesn't depend on how
    // fast the test writes.
    write(folder / "@.json", std::string("{\"begin\": \"") + begin + "\"}");
    write(folder / "data.tsv", "rows");
    if (complete) write(folder / "@.done.json", "{}");
}

// The default of 0 for keepLast means that nothing is pruned.
BackupJob localJob(const fs::path& destination, std::int64_t keepLast = 0) {
    BackupJob job;
    job.id = UUID::random();
    job.name = "Nightly Shop";
    job.connectionID = UUID::random();
    job.destination = destination.string();
    job.retention.keepLast = keepLast;
    return job;
}

// Keeps the order of the list, because the tests check the sorting with it.
std::vector<std::string> names(const std::vector<DumpInfo>& dumps) {
    std::vector<std::string> out;
    for (const auto& d : dumps) out.push_back(fs::path(d.url).filename().string());
    return out;
}

TEST(StorageLocal, FreeSpaceRule) {
    struct Case {
        const char* name;
        // The limit is 512 * 1024 * 1024 = 536870912 bytes and is itself enough. An unknown amount
        // passes, so a disk that can't report its free space doesn't stop a backup.
        std::optional<std::int64_t> available;
        bool passes;
    } cases[] = {
        {"exactly 512 MiB", 536870912, true}, {"one byte short", 536870911, false},
        {"nothing free", 0, false},           {"plenty", 1LL << 40, true},
        {"unknown", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.passes) {
            EXPECT_NO_THROW(BackupEngine::requireFreeSpace(c.available));
            continue;
        }
        try {
            BackupEngine::requireFreeSpace(c.available);
            ADD_FAILURE() << "passed";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
            EXPECT_STREQ(e.what(), "Less than 512 MB free on the backup disk.");
        }
    }
}

TEST(StorageLocal, PrepareCreatesTheJobFolderAndKeepsWhatIsThere) {
    test::TempDir dir;
    auto job = localJob(dir / "a/b");
    BackupEngine::Storage storage{job, (job.jobFolder() / "2025-03-01T10-00-00").string()};
    storage.prepare();  // the test disk has far more than 512 MiB free
    EXPECT_TRUE(fs::is_directory(dir / "a/b/nightly-shop"));
    write(job.jobFolder() / "keep.txt", "x");
    // A second call must accept the existing folder and leave its files alone.
    storage.prepare();
    EXPECT_TRUE(fs::exists(job.jobFolder() / "keep.txt"));

    // A plain file where the destination folder should be makes creating the job folder fail.
    write(dir / "file", "not a folder");
    auto blocked = localJob(dir / "file");
    // The extra parentheses are needed: braces don't shield a comma from the preprocessor, which
    // would split the macro argument there.
    EXPECT_THROW((BackupEngine::Storage{blocked, "x"}.prepare()), fs::filesystem_error);
}

TEST(StorageLocal, CompletenessSizeAndRemoval) {
    test::TempDir dir;
    auto job = localJob(dir.path());
    fs::path out = job.jobFolder() / "2025-03-01T10-00-00";
    BackupEngine::Storage storage{job, out.string()};
    storage.removePartial();  // never created: nothing happens
    EXPECT_FALSE(storage.isComplete());
    write(out / "@.json", "{}");
    write(out / "sub/chunk", std::string(10, 'x'));
    EXPECT_FALSE(storage.isComplete());
    write(out / "@.done.json", "this is not JSON");
    EXPECT_TRUE(storage.isComplete());
    // The sizes of all three files, one of them in a subfolder: 2 for "{}", 10 for the chunk and
    // 16 for the marker's text, 28 in all.
    EXPECT_EQ(storage.size(), 2 + 10 + 16);
    storage.removePartial();
    EXPECT_FALSE(fs::exists(out));
    // Only the dump itself goes; the job folder, which may hold other dumps, stays.
    EXPECT_TRUE(fs::exists(job.jobFolder()));
}

TEST(StorageLocal, CatalogListsDumpsNewestFirst) {
    test::TempDir dir;
    EXPECT_TRUE(BackupCatalog::dumps(dir / "missing").empty());
    dump(dir / "old", 1, true);
    // Incomplete, yet expected first in the list: the catalog sorts by date and doesn't filter by
    // completeness.
    dump(dir / "new", 9, false);
    // This and the next two entries must not be listed: a plain file, a folder without metadata
    // and one whose metadata can't be parsed.
    write(dir / "plain.txt", "x");
    fs::create_directories(dir / "no-metadata");
    write(dir / "bad-metadata/@.json", "{nope");
    dump(dir / "same-a", 5, true);
    dump(dir / "same-b", 5, true);
    auto list = BackupCatalog::dumps(dir.path());
    // Dumps of one date keep the order in which the folder lists them.
    std::vector<std::string> sameDate;
    // The order of a directory listing is unspecified, so the test reads it here instead of
    // assuming one for the two equal dates.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        auto n = e.path().filename().string();
        if (n == "same-a" || n == "same-b") sameDate.push_back(n);
    }
    EXPECT_EQ(names(list), (std::vector<std::string>{"new", sameDate[0], sameDate[1], "old"}));
}

TEST(StorageLocal, RetentionKeepsTheNewestCompleteDumps) {
    struct Case {
        const char* name;
        std::int64_t keepLast;
        std::vector<std::string> remaining;
    } cases[] = {
        {"keep 2", 2, {"c5", "c4", "incomplete", "notes.txt"}},
        {"keep 0 keeps all", 0, {"c5", "c4", "c3", "c2", "c1", "incomplete", "notes.txt"}},
        {"negative keeps all", -1, {"c5", "c4", "c3", "c2", "c1", "incomplete", "notes.txt"}},
        {"keep more than there are", 9, {"c5", "c4", "c3", "c2", "c1", "incomplete", "notes.txt"}},
        {"keep 1", 1, {"c5", "incomplete", "notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto job = localJob(dir.path(), c.keepLast);
        fs::path folder = job.jobFolder();
        // The number is also the minute, so c5 is the newest complete dump and c1 the oldest. Keep
        // 2 then deletes c3, c2 and c1.
        for (int i = 1; i <= 5; ++i) dump(folder / ("c" + std::to_string(i)), i, true);
        // If it took a slot, keep 1 would delete c5 and leave no complete dump.
        dump(folder / "incomplete", 30, false);  // the newest, still being written
        write(folder / "notes.txt", "a plain file");
        BackupEngine::Storage{job, (folder / "c5").string()}.applyRetention();
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
        // Both lists are sorted because the folder is read in no defined order.
        std::sort(left.begin(), left.end());
        auto expected = c.remaining;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
}

TEST(StorageLocal, AliasesAreNoDumpsAndHugeByteCountsStayListed) {
    test::TempDir dir;
    auto job = localJob(dir.path(), 2);
    const fs::path folder = job.jobFolder();
    dump(folder / "c1", 1, true);
    dump(folder / "c2", 2, true);
    dump(folder / "c3", 3, true);
    write(folder / "c3/@.done.json", R"({"dataBytes": 1e30})");
    // This is 2^63, one more than a signed 64-bit integer can hold, and 1e30 above is far beyond
    // it. Such a count must be dropped without an overflow, and the dump must stay in the list.
    write(folder / "c2/@.done.json", R"({"dataBytes": 9223372036854775808})");
    // Aliases to a kept dump, to one retention prunes, and to a dump outside the job folder.
    dump(dir / "elsewhere", 4, true);
    fs::create_directory_symlink(folder / "c3", folder / "latest");
    fs::create_directory_symlink(folder / "c1", folder / "first");
    fs::create_directory_symlink(dir / "elsewhere", folder / "outside");
    fs::create_symlink(folder / "missing", folder / "dangling");

    auto list = BackupCatalog::dumps(folder);
    EXPECT_EQ(names(list), (std::vector<std::string>{"c3", "c2", "c1"}));
    // c1 has no value because its marker file names no byte count; the other two have none because
    // theirs don't fit.
    for (const auto& d : list) EXPECT_EQ(d.dataBytes, std::nullopt) << d.url;

    // Keep-last 2 keeps c3 and c2 (the aliases take no slot) and deletes only c1's folder.
    BackupEngine::Storage{job, (folder / "c3").string()}.applyRetention();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // "first" remains although its target c1 is gone: retention leaves links alone, even when they
    // point to something it deletes.
    EXPECT_EQ(left, (std::vector<std::string>{"c2", "c3", "dangling", "first", "latest", "outside"}));
    // Asks about the link itself. exists() would follow it to the deleted folder and return false.
    EXPECT_TRUE(fs::is_symlink(folder / "first"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere/@.done.json"));
    // Had "latest" been treated as a dump of its own, pruning it could have emptied c3 through the
    // link.
    EXPECT_TRUE(fs::exists(folder / "c3/@.done.json"));
}

TEST(StorageLocal, RetentionOfAMissingFolderDoesNothing) {
    test::TempDir dir;
    // Must neither throw nor create the folder.
    Retention::apply(RetentionPolicy{1}, dir / "missing");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace quarn
