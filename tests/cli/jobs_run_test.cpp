// quarn-cli jobs and the paths of run that end before a backup starts, over the fixture stores.
#include <gtest/gtest.h>

#include <fstream>

#include "core/storage/stores.h"
#include "support/cli_runner.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder with copies of the fixture connections and jobs, so a test can
// damage a file without touching the source tree. No history file is copied, which lets a test
// check that none was created.
class JobsRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"connections.json", "jobs.json"})
            fs::copy_file(test::sourceDir() / "tests/fixtures/records" / name, home / name);
    }
    test::CliOutcome cli(const std::vector<std::string>& args) {
        return test::runCli(args, {{"QUARN_HOME", home.path().string()}});
    }
    test::TempDir home;
};

TEST_F(JobsRunTest, JobsListsEveryJobInStoredOrder) {
    auto o = cli({"jobs"});
    EXPECT_EQ(o.status.code, 0);
    EXPECT_EQ(o.err, "");
    // Each row holds the id, name, schedule in brackets, connection and scope, separated by two
    // spaces. A job whose connection can't be found keeps its row and shows "?" in the
    // connection's place.
    EXPECT_EQ(
        o.out,
        "11111111-1111-4111-8111-111111111111  Nightly Prod DB  [Daily at 02:30]  Production primary  "
        "Entire server\n"
        "22222222-2222-4222-8222-222222222222  Shop schemas  [Every 6 hours]  root@127.0.0.1  2 databases\n"
        "33333333-3333-4333-8333-333333333333  Orders \u2192 S3  [Mondays at 23:00]  root@127.0.0.1  "
        "2 tables in shop\n"
        "55555555-5555-4555-8555-555555555555  Inventory  [Manual]  Staging (inactive)  inventory\n"
        "66666666-6666-4666-8666-666666666666  Orphaned job  [Every hour]  ?  1 table in shop\n");
}

TEST_F(JobsRunTest, JobsWithDamagedConnectionsShowsQuestionMarks) {
    { std::ofstream(home / "connections.json") << "{"; }
    auto o = cli({"jobs"});
    EXPECT_EQ(o.status.code, 0);
    // Looks for one row's tail only: unreadable connections must cost the connection's name, not
    // the schedule, the scope or the whole list.
    EXPECT_NE(o.out.find("[Daily at 02:30]  ?  Entire server\n"), std::string::npos) << o.out;
}

TEST_F(JobsRunTest, RunFailuresBeforeTheBackup) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // An id that doesn't parse, braces included, gives the usage line of run. A well-formed id is
    // accepted in lower case and repeated in upper case in the "No job" message, which shows that
    // it was parsed rather than echoed.
    const Case cases[] = {
        {"no id", {"run"}, "usage: quarn-cli run <job-id>\n"},
        {"not a UUID", {"run", "nightly"}, "usage: quarn-cli run <job-id>\n"},
        {"braced UUID", {"run", "{11111111-1111-4111-8111-111111111111}"}, "usage: quarn-cli run <job-id>\n"},
        {"unknown job, lower case",
         {"run", "abcdefab-0000-4000-8000-00000000abcd"},
         "No job ABCDEFAB-0000-4000-8000-00000000ABCD.\n"},
        {"deleted connection",
         {"run", "66666666-6666-4666-8666-666666666666"},
         "Job Orphaned job points at a deleted connection.\n"},
    };
    for (const auto& c : cases) {
        auto o = cli(c.args);
        EXPECT_EQ(o.status.code, 1) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
    }
}

// Skipping is a normal outcome: status 0, with the notice on standard output rather than standard
// error.
TEST_F(JobsRunTest, RunOfAnInactiveConnectionIsSkipped) {
    auto o = cli({"run", "55555555-5555-4555-8555-555555555555"});
    EXPECT_EQ(o.status.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.front(), '[');
    // The line opens with the current time in brackets, which can't be predicted, so only the
    // opening bracket and the text from the zone offset on are compared.
    const std::string tail = " +0000] Skipped Inventory: connection Staging (inactive) is inactive\n";
    // Has to stop the test on failure: with shorter output the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    // A skipped run leaves no record, so the history file isn't even created.
    EXPECT_FALSE(fs::exists(home / "history.json"));
}

}  // namespace
}  // namespace quarn
