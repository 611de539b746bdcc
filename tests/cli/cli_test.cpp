// quarn-cli as a process: the usage line, `history` with its count forms, exact output bytes, and
// damaged or missing data. Each case runs the built tool with its own QUARN_HOME.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/storage/stores.h"
#include "platform/files.h"
#include "platform/process.h"
#include "storage/odd_store_files.h"
#include "support/cli_runner.h"
#include "support/harness.h"
#include "support/records.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Outcome = test::CliOutcome;
using test::runCli;

// Counts newline characters, so output that doesn't end in a newline would count one line short,
// and empty output counts as 0.
std::size_t lineCount(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The base time the sample records count back from. At 02:30 on the first of a month, three hours
// back already crosses into the previous day and month.
const Date t0 = *parseISO8601("2025-03-01T02:30:00Z");

// Record i starts i hours before t0, so a list built in index order runs from newest to oldest.
// Record 3, for example, starts at 2025-02-28 23:30. Cases that need another kind, title or
// message change the returned copy.
RunRecord record(int i) {
    RunRecord r = test::runRecord("job " + std::to_string(i), "/backups/" + std::to_string(i),
                                  t0 - std::chrono::hours(i));
    r.status = RunRecord::Status::succeeded;
    r.message = "ok";
    return r;
}

class CliTest : public ::testing::Test {
  protected:
    // Saves n records through the store classes in the test's own process. The root has to be set
    // before the save, so that the file lands in the folder the tool is later given as QUARN_HOME.
    void writeHistory(std::size_t n) {
        QuarnPaths::setRoot(home.path());
        std::vector<RunRecord> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(record(static_cast<int>(i)));
        Stores::history().save(list);
    }
    Outcome cli(const std::vector<std::string>& args) {
        return runCli(args, {{"QUARN_HOME", home.path().string()}});
    }
    test::TempDir home;
};

TEST_F(CliTest, UsageLineForNoUnknownOrWrongCaseCommands) {
    // Command names must match exactly: another case, a trailing space or an empty argument all
    // end at the usage line. It is expected on standard output with a default exit status, so a
    // mistyped command doesn't count as a failure here.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"help"}, {"History"}, {"RUN"}, {"Jobs", "x"}, {""}, {"--help"}, {"doctor "}};
    for (const auto& args : cases) {
        auto o = cli(args);
        std::string name = args.empty() ? "(none)" : "\"" + args[0] + "\"";
        EXPECT_EQ(o.out, "usage: quarn-cli run <job-id> | jobs | history [n] | doctor\n") << name;
        EXPECT_EQ(o.err, "") << name;
        EXPECT_EQ(o.status, platform::ExitStatus{}) << name;
    }
}

TEST_F(CliTest, HistoryCounts) {
    // 25 records are more than the 20 shown by default, so a case can tell "the default count"
    // from "everything there is".
    writeHistory(25);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t lines;
    };
    // Text that isn't a plain decimal number falls back to 20, and so does a number past 64 bits.
    // The largest 64-bit value is still a valid count, so it is limited only by the 25 records.
    // Zero and negative counts are valid too and print nothing.
    const Case cases[] = {
        {"no count", {"history"}, 20},
        {"five", {"history", "5"}, 5},
        {"plus two", {"history", "+2"}, 2},
        {"letters", {"history", "abc"}, 20},
        {"empty text", {"history", ""}, 20},
        {"zero", {"history", "0"}, 0},
        {"negative", {"history", "-3"}, 0},
        {"too large for 64 bits", {"history", "99999999999999999999"}, 20},
        {"more than there are", {"history", "100"}, 25},
        {"largest count", {"history", "9223372036854775807"}, 25},
        {"blank around digits", {"history", " 5"}, 20},
        {"extra arguments ignored", {"history", "3", "x", "y"}, 3},
    };
    for (const auto& c : cases) {
        auto o = cli(c.args);
        EXPECT_EQ(lineCount(o.out), c.lines) << c.name;
        EXPECT_EQ(o.err, "") << c.name;
        EXPECT_EQ(o.status, platform::ExitStatus{}) << c.name;
    }
}

TEST_F(CliTest, HistoryLinesExactly) {
    QuarnPaths::setRoot(home.path());
    auto a = record(0);
    // The title holds UTF-8 bytes outside ASCII, which must come out unchanged.
    a.title = "Nightly \xC3\xA9t\xC3\xA9";
    a.message = "Dump complete";
    auto b = record(1);
    b.kind = RunRecord::Kind::restore;
    b.status = RunRecord::Status::failed;
    b.title = "Restore shop";
    // With no message, the expected line still ends in the two-space separator after the title.
    b.message.reset();
    auto c = record(2);
    c.kind = RunRecord::Kind::import;
    c.status = RunRecord::Status::running;
    auto d = record(3);
    d.status = RunRecord::Status::cancelled;
    d.message = "Cancelled.";
    Stores::history().save({a, b, c, d});
    auto o = cli({"history"});
    // Fields are separated by two spaces and the records come in stored order. The last line
    // carries the previous day's date, since record 3 lies three hours before 02:30.
    EXPECT_EQ(o.out,
              "2025-03-01 02:30:00 +0000  backup  succeeded  Nightly \xC3\xA9t\xC3\xA9  Dump complete\n"
              "2025-03-01 01:30:00 +0000  restore  failed  Restore shop  \n"
              "2025-03-01 00:30:00 +0000  import  running  job 2  ok\n"
              "2025-02-28 23:30:00 +0000  backup  cancelled  job 3  Cancelled.\n");
    EXPECT_EQ(o.status, platform::ExitStatus{});
}

TEST_F(CliTest, MissingOrDamagedHistoryShowsNothingAndIsLeftAlone) {
    struct Case {
        const char* name;
        // No value means the data folder itself is absent, which differs from a folder holding a
        // damaged file.
        std::optional<std::string> content;
    };
    // The binary case passes its length of 3, because a string built from the bare literal would
    // stop at the leading zero byte.
    const Case cases[] = {
        {"no data folder", std::nullopt},
        {"truncated", "[{\"id\": \"11111111-2222-3333-4444-555555555555\""},
        {"an object", "{}"},
        {"binary", std::string("\x00\xFF\x01", 3)},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so the first case really starts without the folder.
        fs::remove_all(home / "data");
        if (c.content) {
            fs::create_directories(home / "data");
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the tool opens the file.
            std::ofstream(home / "data/history.json", std::ios::binary) << *c.content;
        }
        // Calls runCli directly because the fixture's helper names the temporary folder itself,
        // which exists. This test needs a root that may be missing.
        auto o = runCli({"history"}, {{"QUARN_HOME", (home / "data").string()}});
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_EQ(o.err, "") << c.name;
        EXPECT_EQ(o.status, platform::ExitStatus{}) << c.name;
        // Reading history must not repair, empty or replace a damaged file, so its bytes are
        // compared with what was written.
        if (c.content)
            EXPECT_EQ(platform::readFile(home / "data/history.json"), *c.content) << c.name;
        else
            EXPECT_FALSE(fs::exists(home / "data")) << c.name << ": history must not create the data folder";
    }
}

// A history file that is a FIFO or a link to /dev/zero shows nothing at once: never waited on,
// never read without end.
TEST_F(CliTest, AHistoryThatIsNoRegularFileShowsNothingAtOnce) {
    for (const auto& c : test::oddStoreFiles()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / "data");
        fs::create_directories(home / "data");
        c.make(home / "data/history.json");
        test::RunningCli cli({"history"}, {{"QUARN_HOME", (home / "data").string()}});
        // Both flags are shared between the test thread and the watchdog, hence atomic.
        std::atomic<bool> ended{false}, stopped{false};
        // Gives the tool 400 waits of 25 ms, about 10 seconds, then kills it so that a hang fails
        // the test instead of blocking it. Short waits let the thread stop soon after the tool
        // ends.
        std::thread watchdog([&] {
            for (int i = 0; i < 400 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (!ended) {
                // Set before the kill. The negative pid on the next line addresses the tool's
                // whole process group.
                stopped = true;
                ::kill(-cli.pid(), SIGKILL);
            }
        });
        auto o = cli.wait();
        // Must come before the join, or the watchdog would run through its full wait and then send
        // the kill.
        ended = true;
        // The thread uses this iteration's locals by reference, and destroying a joinable
        // std::thread ends the program, so it is joined before the checks.
        watchdog.join();
        EXPECT_FALSE(stopped) << "history waited on the file";
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.status, platform::ExitStatus{});
    }
}

TEST_F(CliTest, DataFolderFromXDGAndNoHomeAtAll) {
    auto xdg = home / "xdg";
    // With only XDG_DATA_HOME given, the tool looks in its "Quarn" subfolder, so the record is
    // saved there.
    QuarnPaths::setRoot(xdg / "Quarn");
    Stores::history().save({record(0)});
    // The last argument names variables taken out of the tool's environment. An inherited
    // QUARN_HOME could otherwise decide the folder instead.
    auto o = runCli({"history"}, {{"XDG_DATA_HOME", xdg.string()}}, {"QUARN_HOME"});
    EXPECT_EQ(lineCount(o.out), 1u);

    // With all three variables gone there is no folder to fall back on. Unlike a missing history
    // file, this is an error with status 1.
    o = runCli({"history"}, {}, {"QUARN_HOME", "XDG_DATA_HOME", "HOME"});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "The data folder can't be found: set QUARN_HOME or HOME to say where Quarn keeps its files.\n");
    EXPECT_EQ(o.status.code, 1);
    EXPECT_EQ(o.status.signal, 0);
}

}  // namespace
}  // namespace quarn
