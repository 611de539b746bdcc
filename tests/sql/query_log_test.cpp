/*
 * Exercises the query log along both paths an entry takes: into a bounded in-memory list with
 * delayed observer notifications, and, for writes, as a JSON line into a journal file that
 * loadWrites reads back. The fixture puts the files in a temporary directory and replaces timer
 * and clock with hand-driven ones, so delays, time texts and the rotated file's name can be
 * checked exactly. Entries come from one helper with fixed fields. Separate tests cover the
 * per-thread origin and the shared log, which runs on real time.
 */
#include "core/sql/query_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <filesystem>
#include <fstream>

#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A clock the test moves by hand; blocks run when their time has come.
class DrivenDispatcher : public QueryLog::Dispatcher {
  public:
    // Stores the absolute due time on the simulated clock. Nothing runs here, not even a block
    // with zero delay; that is left to advance().
    void after(std::chrono::milliseconds delay, std::function<void()> block) override {
        pending.push_back({now + delay, std::move(block)});
    }
    // Jumps straight to the new time, then runs what is due in the order it was scheduled, not by
    // due time. The block is moved out and erased before the call, so it may schedule more through
    // after() without disturbing the element being run. After an erase the next item sits at k,
    // hence the increment in the other branch alone.
    void advance(std::chrono::milliseconds by) {
        now += by;
        for (std::size_t k = 0; k < pending.size();) {
            if (pending[k].due <= now) {
                auto block = std::move(pending[k].block);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(k));
                block();
            } else {
                ++k;
            }
        }
    }
    struct Item {
        std::chrono::milliseconds due;
        std::function<void()> block;
    };
    std::chrono::milliseconds now{0};
    std::vector<Item> pending;
};

QueryLogEntry entry(std::string sql, bool isWrite = false) {
    QueryLogEntry e;
    // The same instant as clockNow in the fixture; the journal text and the rotated file name
    // expected below depend on it.
    e.date = Date{std::chrono::seconds{1740796200}};
    e.connectionID = *UUID::parse("00000000-0000-0000-0000-0000000000AB");
    e.connection = "Local";
    e.database = "shop";
    e.sql = std::move(sql);
    e.milliseconds = 12;
    e.isWrite = isWrite;
    return e;
}

class QueryLogTest : public ::testing::Test {
  protected:
    // Members are constructed before SetUp runs, so the directory exists when the root is set, and
    // the log has already been built by then.
    void SetUp() override { QuarnPaths::setRoot(dir.path()); }
    test::TempDir dir;
    std::shared_ptr<DrivenDispatcher> dispatcher = std::make_shared<DrivenDispatcher>();
    Date clockNow{std::chrono::seconds{1740796200}};
    // Must stay declared after dispatcher, which its initializer reads. The lambda reads clockNow
    // at each call, so a test could move the time later. Being last, the log is also destroyed
    // first.
    QueryLog log{dispatcher, [this] { return clockNow; }};
};

TEST_F(QueryLogTest, CutsLongStatements) {
    UErrorCode status = U_ZERO_ERROR;
    // The expected markers group thousands with a comma, so the default locale is pinned instead
    // of taken from the machine.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    struct Case {
        const char* name;
        std::string sql;
        std::string expected;
    };
    const std::string a4000(4000, 'a');
    std::string accents;  // 4001 characters of two code points each
    // Each pair is one visible character but three bytes, so the 4000 that must stay uncut take
    // 12000 bytes. A limit in bytes or code points would fail here.
    for (int k = 0; k < 4001; ++k) accents += "e\u0301";
    std::string accents4000;
    for (int k = 0; k < 4000; ++k) accents4000 += "e\u0301";
    const Case cases[] = {
        {"exactly 4000", a4000, a4000},
        {"4001", a4000 + "b", a4000 + " \u2026 [4,001 characters]"},
        {"combining marks count once", accents4000, accents4000},
        {"4001 with combining marks", accents, accents4000 + " \u2026 [4,001 characters]"},
        {"short", "SELECT 1", "SELECT 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(QueryLog::cut(c.sql), c.expected) << c.name;
    // record() applies the same cut before storing. The marker gives the length of the whole
    // statement, 4000 + 2, not the number of characters removed.
    log.record(entry(a4000 + "bc"));
    EXPECT_EQ(log.entries().back().sql, a4000 + " \u2026 [4,002 characters]");
}

// The cut reads only the kept characters through the break iterator and counts the rest by a faster
// path; both must agree with the iterator run over the whole text, whatever the text holds.
TEST_F(QueryLogTest, CutCountsCharactersLikeTheBreakIterator) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // Returns the character count of the whole text and the byte offset just after the 4000th
    // character.
    auto reference = [](const std::string& text) {
        UErrorCode st = U_ZERO_ERROR;
        // The UText reads the string's own buffer, so the text has to outlive it. Its offsets are
        // UTF-8 byte positions, which lets cutAt be used directly with substr.
        UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &st);
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
        it->setText(ut, st);
        std::int64_t count = 0;
        std::size_t cutAt = text.size();
        // Each boundary is the end of one character. The loop goes on after the 4000th because the
        // total is needed as well.
        for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
            if (++count == 4000) cutAt = static_cast<std::size_t>(b);
        it.reset();
        utext_close(ut);
        return std::make_pair(count, cutAt);
    };
    struct Case {
        const char* name;
        std::string unit;  // repeated past 4000 characters
    };
    const Case cases[] = {
        {"ascii with line breaks", "SELECT 1;\r\nSELECT 2;\n\r"},
        {"lone carriage returns", "a\r\r\nb\r"},
        {"ascii then a combining mark", "abcdefghijklmnop\u0301"},
        {"combining mark after a line feed", "x\n\u0301y"},
        {"flags", "\U0001F1EB\U0001F1F7\U0001F1E9"},
        {"joined emoji", "\U0001F469\u200D\U0001F4BB a"},
        {"hangul jamo", "\u1100\u1161\u11A8\uAC00\u11A8 "},
        {"cjk", "\u65E5\u672C\u8A9E\u6587\u5B57"},
        {"prepend and spacing marks", "\u0915\u093F\u0600\u0661x"},
        {"invalid bytes",
         "ab\xC3(\xFF\xE2\x82"
         "cd\xF0\x9F\x98"},
        {"mixed", "SELECT 'caf\u00E9 \U0001F600 \u65E5', \"e\u0301\" FROM t\r\n"},
    };
    for (const auto& c : cases) {
        for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            // Filling by bytes still passes 4000 characters for wide units. The flags case is the
            // widest: 5000 units of 12 bytes hold 15000 regional indicators, which pair up across
            // unit borders into 7500 characters.
            std::string text;
            while (text.size() < 60000) text += c.unit;
            // Varies the end of the text, so counting is also tried when it stops outside a
            // repeated unit.
            text += std::string(extra, 'z');
            auto [count, cutAt] = reference(text);
            // Without more than 4000 characters there would be no marker, and the checks below
            // would say nothing about the cut.
            ASSERT_GT(count, 4000) << c.name;
            std::string got = QueryLog::cut(text);
            // Compared as bytes, so malformed sequences in the kept part must come through
            // unaltered.
            EXPECT_EQ(got.substr(0, cutAt), text.substr(0, cutAt)) << c.name;
            std::string marker = got.substr(cutAt);
            std::string digits;
            // Drops the grouping commas: a marker with 7,500 gives 7500, comparable with the plain
            // count.
            for (char ch : marker)
                if (ch >= '0' && ch <= '9') digits += ch;
            EXPECT_EQ(digits, std::to_string(count)) << c.name << " " << marker;
            EXPECT_TRUE(marker.starts_with(" \u2026 [") && marker.ends_with(" characters]"))
                << c.name << marker;
        }
    }
}

TEST_F(QueryLogTest, KeepsTheNewest3000) {
    // One more than the limit: numbers 0 to 3000 go in and `SELECT 0` falls out.
    for (int k = 0; k < 3001; ++k) log.record(entry("SELECT " + std::to_string(k)));
    auto all = log.entries();
    ASSERT_EQ(all.size(), 3000u);
    EXPECT_EQ(all.front().sql, "SELECT 1");
    EXPECT_EQ(all.back().sql, "SELECT 3000");
}

TEST_F(QueryLogTest, CoalescesNotifications) {
    int posted = 0;
    log.addObserver([&] { ++posted; });
    // The first record, at 0 ms, schedules delivery for 150 ms. The other nine arrive by 90 ms and
    // neither postpone it nor schedule their own, so one block is pending at 100 ms.
    for (int k = 0; k < 10; ++k) {
        log.record(entry("SELECT 1"));
        dispatcher->advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(dispatcher->pending.size(), 1u);
    dispatcher->advance(std::chrono::milliseconds(50));  // 150 ms after the first record
    EXPECT_EQ(posted, 1);
    dispatcher->advance(std::chrono::milliseconds(100));
    // Once delivered, a new record starts a new wait: recorded at 250 ms, due at 400 ms, so still
    // silent at 399 ms.
    log.record(entry("SELECT 2"));
    dispatcher->advance(std::chrono::milliseconds(149));
    EXPECT_EQ(posted, 1);
    dispatcher->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(posted, 2);
    // Clearing changes what observers show, so it notifies too, after the same delay.
    log.clear();
    EXPECT_TRUE(log.entries().empty());
    dispatcher->advance(std::chrono::milliseconds(150));
    EXPECT_EQ(posted, 3);
}

TEST_F(QueryLogTest, JournalsOnlyWrites) {
    log.record(entry("SELECT 1"));
    EXPECT_FALSE(fs::exists(QueryLog::writeLog()));
    auto blocked = entry("DELETE FROM t", true);
    // A write that carries an error is journaled like a successful one.
    blocked.error = "DELETE can change data.";
    blocked.affected = 3;
    blocked.origin = QueryOrigin::editor;
    log.record(blocked);
    auto line = platform::readFile(QueryLog::writeLog());
    ASSERT_TRUE(line);
    // Pins the file format byte for byte: key order, upper-case UUIDs, UTC time and the closing
    // newline that separates entries.
    EXPECT_EQ(
        *line,
        "{\"id\":\"" + blocked.id.uuidString() +
            "\",\"date\":\"2025-03-01T02:30:00Z\",\"connectionID\":\"00000000-0000-0000-0000-0000000000AB\","
            "\"connection\":\"Local\",\"database\":\"shop\",\"sql\":\"DELETE FROM t\",\"milliseconds\":12,"
            "\"affected\":3,\"error\":\"DELETE can change data.\",\"origin\":\"editor\",\"isWrite\":true}\n");
    struct stat st {};
    ASSERT_EQ(::stat(QueryLog::writeLog().c_str(), &st), 0);
    // The mask removes the file type bits; the journal holds statement text, so just its owner may
    // read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = QueryLog::loadWrites(10);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], blocked);
    // clear() leaves the journal alone.
    log.clear();
    EXPECT_EQ(QueryLog::loadWrites(10).size(), 1u);
}

TEST_F(QueryLogTest, LoadWritesNewestFirstSkippingBadLines) {
    // No journal exists yet, which counts as empty rather than as a failure.
    EXPECT_TRUE(QueryLog::loadWrites(10).empty());
    for (int k = 0; k < 12; ++k) log.record(entry("UPDATE t SET a = " + std::to_string(k), true));
    {
        std::ofstream out(QueryLog::writeLog(), std::ios::app);
        // Adds one malformed line and one blank line between entries 11 and 12.
        out << "{not json\n\n";
    }
    log.record(entry("UPDATE t SET a = 12", true));
    auto got = QueryLog::loadWrites(10);
    // The malformed line uses up one of the ten places while the blank line does not: entry 12,
    // the bad line, then 11 down to 4 make ten lines and nine entries.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.front().sql, "UPDATE t SET a = 12");
    EXPECT_EQ(got.back().sql, "UPDATE t SET a = 4");
    EXPECT_TRUE(QueryLog::loadWrites(0).empty());
    EXPECT_TRUE(QueryLog::loadWrites(-1).empty());
    EXPECT_EQ(QueryLog::loadWrites(100).size(), 13u);
}

TEST_F(QueryLogTest, LoadWritesReadsLongLinesFromTheEnd) {
    QuarnPaths::ensure();
    std::string journal;
    for (int k = 0; k < 6; ++k) {
        // Letter and length both depend on k, so a line joined wrongly from pieces or returned out
        // of order shows up. The entries bypass record(), so their statements are not cut to 4000
        // characters.
        auto e = entry(std::string(50000 + k, static_cast<char>('a' + k)), true);
        journal += journalLine(e) + (k == 5 ? "" : "\n\n");  // blank lines between, none at the end
    }
    platform::writeFileAtomically(QueryLog::writeLog(), journal);
    auto got = QueryLog::loadWrites(3);
    ASSERT_EQ(got.size(), 3u);
    // Newest first: k = 5 gives 50005 times f, and two places on, k = 3 gives 50003 times d. The
    // last line is read although no newline ends it.
    EXPECT_EQ(got[0].sql, std::string(50005, 'f'));
    EXPECT_EQ(got[2].sql, std::string(50003, 'd'));
    EXPECT_EQ(QueryLog::loadWrites(50).size(), 6u);
}

TEST_F(QueryLogTest, UnknownOriginMakesALineUnreadable) {
    QuarnPaths::ensure();
    auto good = journalLine(entry("INSERT INTO t VALUES (1)", true));
    std::string bad = good;
    // Raw values are case-sensitive. The entry helper leaves the origin at app, so this text is
    // present to be replaced.
    bad.replace(bad.find("\"app\""), 5, "\"App\"");
    std::string missing = good;
    // Renaming the key leaves the entry without its database, which makes this line unreadable as
    // well. One good line of three remains.
    missing.replace(missing.find("\"database\""), 10, "\"db\"");
    platform::writeFileAtomically(QueryLog::writeLog(), good + "\n" + bad + "\n" + missing + "\n");
    EXPECT_EQ(QueryLog::loadWrites(10).size(), 1u);
}

TEST_F(QueryLogTest, RotatesPastTheSizeLimit) {
    QuarnPaths::ensure();
    const auto journal = QueryLog::writeLog();
    // Makes a journal of a given size by extending an empty file, which avoids writing that many
    // bytes. Removing the old file first discards what earlier steps appended.
    auto sparse = [&](std::int64_t size) {
        fs::remove(journal);
        { std::ofstream(journal).flush(); }
        fs::resize_file(journal, static_cast<std::uintmax_t>(size));
    };
    const auto rotated = QuarnPaths::logs() / "writes-2025-03-01T02-30-00Z.jsonl";

    sparse(QueryLog::rotationBytes);  // at the limit: stays
    // The size is tested before the line is appended, so a journal exactly at the limit takes one
    // more entry and ends up above it.
    log.record(entry("DELETE FROM a WHERE 1", true));
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_GT(fs::file_size(journal), static_cast<std::uintmax_t>(QueryLog::rotationBytes));

    sparse(QueryLog::rotationBytes + 1);  // past it: moved away, a fresh journal holds the line
    auto e = entry("DELETE FROM b WHERE 1", true);
    log.record(e);
    ASSERT_TRUE(fs::exists(rotated));
    EXPECT_EQ(fs::file_size(rotated), static_cast<std::uintmax_t>(QueryLog::rotationBytes + 1));
    EXPECT_EQ(*platform::readFile(journal), journalLine(e) + "\n");

    // A second rotation in the same second finds the name taken: nothing is overwritten.
    sparse(QueryLog::rotationBytes + 5);
    log.record(entry("DELETE FROM c WHERE 1", true));
    EXPECT_EQ(fs::file_size(rotated), static_cast<std::uintmax_t>(QueryLog::rotationBytes + 1));
    // The entry is still appended to the oversized journal, so a rotation that cannot happen loses
    // no write.
    EXPECT_GT(fs::file_size(journal), static_cast<std::uintmax_t>(QueryLog::rotationBytes + 5));
}

TEST_F(QueryLogTest, OriginIsBoundPerThread) {
    EXPECT_EQ(QueryLog::origin(), QueryOrigin::app);
    {
        // A scope sets the origin for its lifetime and puts back the previous one when it ends, so
        // the nested scope below returns to editor, not to app.
        QueryLog::OriginScope editor(QueryOrigin::editor);
        EXPECT_EQ(QueryLog::origin(), QueryOrigin::editor);
        {
            QueryLog::OriginScope grid(QueryOrigin::grid);
            EXPECT_EQ(QueryLog::origin(), QueryOrigin::grid);
        }
        EXPECT_EQ(QueryLog::origin(), QueryOrigin::editor);
        // Starts with a value neither thread uses, so the check cannot pass unless the new thread
        // really reads its origin. That thread gets app although its creator is inside an editor
        // scope.
        QueryOrigin seen = QueryOrigin::action;
        std::thread([&] { seen = QueryLog::origin(); }).join();
        EXPECT_EQ(seen, QueryOrigin::app);
    }
    EXPECT_EQ(QueryLog::origin(), QueryOrigin::app);
}

TEST(QueryOrigin, RawValuesAndLabels) {
    struct Case {
        QueryOrigin origin;
        const char* raw;
        const char* label;
    };
    const Case cases[] = {{QueryOrigin::app, "app", "Quarn"},
                          {QueryOrigin::editor, "editor", "Editor"},
                          {QueryOrigin::grid, "grid", "Grid edit"},
                          {QueryOrigin::action, "action", "Action"}};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // Ties the order of allQueryOrigins to this table's order.
        EXPECT_EQ(allQueryOrigins[k], cases[k].origin);
        EXPECT_EQ(rawValue(cases[k].origin), cases[k].raw);
        EXPECT_EQ(label(cases[k].origin), cases[k].label);
        EXPECT_EQ(fromRawValue<QueryOrigin>(cases[k].raw), cases[k].origin);
    }
    // A label is not a raw value, even where the two differ in case alone.
    EXPECT_FALSE(fromRawValue<QueryOrigin>("Editor"));
}

TEST(QueryLogShared, DeliversOnItsTimerThread) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir.path());
    std::mutex m;
    std::condition_variable cv;
    int posted = 0;
    // The callback runs on the log's timer thread, so the counter needs the mutex. It refers to
    // locals of this test and must be removed before they go out of scope.
    auto id = QueryLog::shared().addObserver([&] {
        std::lock_guard lock(m);
        ++posted;
        cv.notify_all();
    });
    QueryLog::shared().record(entry("SELECT 1"));
    std::unique_lock lock(m);
    // The predicate is checked before waiting, so a notification delivered before this point is
    // not missed. Five seconds is a ceiling for slow machines, not the expected delay.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return posted == 1; }));
    // Released first, so a callback that needs the mutex can finish while the observer is being
    // removed.
    lock.unlock();
    QueryLog::shared().removeObserver(id);
}

}  // namespace
}  // namespace quarn
