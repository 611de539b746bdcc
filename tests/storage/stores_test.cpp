// The JSON stores and the run history: all-or-nothing reads, atomic saves, upsert, the 500 cap,
// damaged files set aside.
#include "core/storage/stores.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "core/storage/record_stores.h"
#include "platform/files.h"
#include "storage/odd_store_files.h"
#include "support/harness.h"
#include "support/records.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Date t0 = *parseISO8601("2025-03-01T02:30:00Z");

RunRecord record(Date startedAt, std::string title = "job") {
    return test::runRecord(std::move(title), "/backups/x", startedAt,
                           *UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
}

const char* goodRecord = R"({"id":"11111111-2222-3333-4444-555555555555","kind":"backup",
  "connectionID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","title":"t","path":"/p",
  "startedAt":"2025-03-01T02:30:00Z","status":"succeeded","scheduled":false})";

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { QuarnPaths::setRoot(dir / "Quarn"); }
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::vector<RunRecord> history() { return Stores::history().load(); }
    std::vector<fs::path> setAsideFiles() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / "Quarn"))
            if (e.path().filename().string().rfind("history.json.unreadable-", 0) == 0)
                out.push_back(e.path());
        return out;
    }
    test::TempDir dir;
};

TEST_F(StoreTest, LoadIsAllOrNothing) {
    const std::string good = goodRecord;
    const std::string noScheduled =
        std::string(goodRecord).replace(good.find(",\"scheduled\":false"), 18, "");
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::size_t expected;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, 0},
        {"empty file", "", 0},
        {"empty array", "[]", 0},
        {"an object", "{}", 0},
        {"malformed JSON", "[" + good, 0},
        {"one good record", "[" + good + "]", 1},
        {"a record missing a required key", "[" + good + "," + noScheduled + "]", 0},
        {"fractional seconds",
         "[" + std::string(goodRecord).replace(good.find("02:30:00Z"), 9, "02:30:00.250Z") + "]", 0},
        {"an unknown status",
         "[" + std::string(goodRecord).replace(good.find("succeeded"), 9, "canceled") + "]", 0},
        {"invalid UTF-8 in a title",
         "[" + std::string(goodRecord).replace(good.find("\"t\""), 3, "\"\xFF\"") + "]", 0},
        {"trailing garbage", "[" + good + "] x", 0},
    };
    for (const auto& c : cases) {
        fs::remove(QuarnPaths::history());
        if (c.content) write(QuarnPaths::history(), *c.content);
        EXPECT_EQ(history().size(), c.expected) << c.name;
    }
}

TEST_F(StoreTest, SaveWritesSortedPrettyJSONAndRoundTrips) {
    auto store = Stores::history();
    store.save({});
    EXPECT_EQ(platform::readFile(store.url()), "[]");
    for (const char* sub : {"logs", "restore-progress", "scripts"})
        EXPECT_TRUE(fs::is_directory(dir / "Quarn" / sub));

    auto a = record(t0, "a/b");
    a.message = "done";
    store.save({a});
    auto text = *platform::readFile(store.url());
    EXPECT_LT(text.find("\"connectionID\""), text.find("\"title\"")) << "keys are sorted";
    EXPECT_NE(text.find("\n  {\n    \""), std::string::npos) << "pretty-printed";
    EXPECT_NE(text.find("\"startedAt\": \"2025-03-01T02:30:00Z\""), std::string::npos);
    EXPECT_EQ(store.load(), std::vector<RunRecord>{a});
    // Nothing but the store and its lock file is left beside it.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "Quarn"))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"history.json", "history.json.lock"}));
}

TEST_F(StoreTest, SaveOutsideTheDataFolderNeedsItsFolder) {
    JSONFile<RunRecord> elsewhere(dir / "missing" / "x.json");
    EXPECT_ANY_THROW(elsewhere.save({}));
}

TEST_F(StoreTest, UpsertCreatesTheDataFolderAndOneRecord) {
    auto r = record(t0);
    Stores::upsertHistory(r);
    for (const char* sub : {"logs", "restore-progress", "scripts"})
        EXPECT_TRUE(fs::is_directory(dir / "Quarn" / sub));
    EXPECT_EQ(history(), std::vector<RunRecord>{r});
}

TEST_F(StoreTest, UpsertReplacesByIdAndOrdersByStartNewestFirst) {
    auto a = record(t0, "a"), b = record(t0 + 10s, "b"), c = record(t0 + 20s, "c");
    for (const auto& r : {a, b, c}) Stores::upsertHistory(r);
    ASSERT_EQ(history(), (std::vector<RunRecord>{c, b, a}));

    a.startedAt = t0 + 30s;  // the final record of run a moves to where its start puts it
    a.status = RunRecord::Status::succeeded;
    Stores::upsertHistory(a);
    EXPECT_EQ(history(), (std::vector<RunRecord>{a, c, b}));

    // Equal start times: the newly inserted record goes ahead of the older ones.
    auto d = record(t0 + 20s, "d");
    Stores::upsertHistory(d);
    EXPECT_EQ(history(), (std::vector<RunRecord>{a, d, c, b}));
}

TEST_F(StoreTest, HistoryKeepsTheNewest500) {
    std::vector<RunRecord> list;
    for (int i = 0; i < 500; ++i) list.push_back(record(t0 + std::chrono::seconds(500 - i)));
    Stores::history().save(list);
    auto r = record(t0 + 1000s, "newest");
    Stores::upsertHistory(r);
    auto after = history();
    ASSERT_EQ(after.size(), 500u);
    EXPECT_EQ(after.front(), r);
    EXPECT_EQ(after.back(), list[498]) << "the oldest record is the one dropped";

    // Replacing a record of a full history keeps all 500.
    r.status = RunRecord::Status::failed;
    Stores::upsertHistory(r);
    EXPECT_EQ(history().size(), 500u);
}

TEST_F(StoreTest, ADamagedHistoryIsSetAsideBeforeUpsert) {
    const std::string damaged = "[" + std::string(goodRecord) + ", {\"broken\": true}]";
    write(QuarnPaths::history(), damaged);
    auto r = record(t0);
    Stores::upsertHistory(r);
    EXPECT_EQ(history(), std::vector<RunRecord>{r});
    auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(platform::readFile(aside[0]), damaged);

    // A second damage in the same second gets its own name.
    write(QuarnPaths::history(), "{}");
    Stores::upsertHistory(record(t0));
    EXPECT_EQ(setAsideFiles().size(), 2u);
}

// A new store file is private to its owner; a mode the user chose for an existing one stays.
TEST_F(StoreTest, StoreWritesKeepTheModeOfTheFileTheyReplace) {
    struct Case {
        const char* name;
        std::function<void()> write;
        fs::path file;
    };
    const Case cases[] = {
        {"records", [] { Stores::jobs().save({}); }, QuarnPaths::jobs()},
        {"history", [] { Stores::upsertHistory(test::runRecord("job", "/backups/x", now())); },
         QuarnPaths::history()},
    };
    for (const auto& c : cases) {
        c.write();
        EXPECT_EQ(platform::fileMode(c.file), 0600) << c.name;
        platform::setFileMode(c.file, 0640);
        c.write();
        EXPECT_EQ(platform::fileMode(c.file), 0640) << c.name;
    }
}

// A history kept elsewhere behind a symbolic link (absolute or relative) gets each new record
// through the link: the link stays, the file it points to is replaced beside itself.
TEST_F(StoreTest, AStoreBehindALinkIsWrittenThroughIt) {
    const fs::path elsewhere = dir / "kept" / "history.json";
    for (const fs::path& link : {fs::path(elsewhere), fs::path("../kept/history.json")}) {
        SCOPED_TRACE(link.string());
        fs::remove_all(dir / "Quarn");
        fs::remove_all(dir / "kept");
        write(elsewhere, "[" + std::string(goodRecord) + "]");
        fs::create_directories(dir / "Quarn");
        fs::create_symlink(link, QuarnPaths::history());
        ASSERT_EQ(history().size(), 1u);

        const auto r = record(t0 + 1h);
        Stores::upsertHistory(r);
        EXPECT_TRUE(fs::is_symlink(QuarnPaths::history()));
        EXPECT_EQ(fs::read_symlink(QuarnPaths::history()), link);
        const auto kept = JSONFile<RunRecord>(elsewhere).load();
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0], r);
        EXPECT_EQ(history(), kept);
        // Nothing of the write (temporary file, lock file) was made beside the link.
        for (const auto& e : fs::directory_iterator(dir / "Quarn"))
            EXPECT_TRUE(e.path() == QuarnPaths::history() || e.is_directory()) << e.path();

        Stores::jobs().save({});  // a plain store file beside it is still a plain file
        EXPECT_FALSE(fs::is_symlink(QuarnPaths::jobs()));
    }
}

// Store files that are not regular files read as damaged at once: a FIFO is never waited on, a
// link to /dev/zero never read; the next write sets them aside and writes a plain file (the
// device itself is left alone).
TEST_F(StoreTest, StoreFilesThatAreNotRegularFilesReadAsDamaged) {
    for (const auto& c : test::oddStoreFiles()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Quarn");
        fs::create_directories(dir / "Quarn");
        const fs::path file = QuarnPaths::history();
        c.make(file);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread reader([&, done] {
            EXPECT_TRUE(history().empty());
            *done = true;
        });
        for (int i = 0; i < 200 && !*done; ++i) std::this_thread::sleep_for(25ms);
        EXPECT_TRUE(*done) << "the read waited";
        if (!*done) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets a waiting open go on
        reader.join();

        const auto r = record(t0);
        Stores::upsertHistory(r);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(history(), std::vector<RunRecord>{r});
        EXPECT_EQ(setAsideFiles().size(), 1u);
        EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    }
}

}  // namespace
}  // namespace quarn
