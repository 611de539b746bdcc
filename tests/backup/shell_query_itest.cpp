// Statements through the stand-in MySQL Shell's Python mode on the harness's MariaDB: procedures
// with several result sets, writes through CALL, binary values, SIGNAL, the query log, the
// read-only rule, stopping a running statement on the server, the terminate that follows an
// ignored interrupt, and all of it through the harness's SSH forward.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/backup/mysql_shell.h"
#include "core/backup/shell_query.h"
#include "core/mysql/mysql_client.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/sql/query_log.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "support/backup_fixture.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"
#include "support/scripted_peer.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<QueryResult::Cells>;

// Sets up a schema with procedures for each kind of result and talks to it in two ways: through
// ShellQuery, which is being tested, and through a direct client connection that checks what
// really happened on the server.
class ShellQueryTest : public ::testing::Test {
  protected:
    static constexpr const char* schema = "quarn_query_test";
    // The backtick has to be doubled inside a quoted SQL name, so the statements in SetUp spell it
    // `quarn_q``uote`.
    static constexpr const char* oddSchema = "quarn_q`uote";

    void SetUp() override {
        // A skip in SetUp leaves the test body out, but TearDown still runs, which is why it
        // checks the fixture pointer.
        if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
        if (!test::pythonHas("pymysql")) GTEST_SKIP() << "python3-pymysql is not installed";
        fixture = std::make_unique<test::BackupFixture>(schema);
        // These statements can run again after an aborted test, because they replace or empty what
        // is already there. The value 0x00FF10 holds a zero byte and a byte that isn't valid
        // UTF-8. The marker procedure returns cells that look like the script's own error marker,
        // one of them at the start of a line.
        ASSERT_TRUE(test::adminSQL(
            std::string("USE ") + schema +
            "; CREATE TABLE IF NOT EXISTS bin (id INT PRIMARY KEY, b VARBINARY(8)); DELETE FROM bin;"
            " INSERT INTO bin VALUES (1, 0x00FF10), (2, NULL);"
            " CREATE OR REPLACE PROCEDURE rename_all() UPDATE items SET name = CONCAT(name, '!');"
            " CREATE OR REPLACE PROCEDURE get_bin() SELECT id, b FROM bin ORDER BY id;"
            " CREATE OR REPLACE PROCEDURE refuse() SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no such "
            "customer';"
            " CREATE OR REPLACE PROCEDURE marker() SELECT 'x\\nQUARN_ERROR fake' AS a, 'QUARN_ERROR y' AS b;"
            " CREATE DATABASE IF NOT EXISTS `quarn_q``uote`;"
            " CREATE OR REPLACE PROCEDURE `quarn_q``uote`.here() SELECT DATABASE() AS db;"));
        // A body with several statements contains semicolons, so the client needs another
        // delimiter around it. The quotation mark in the second result set tests the escaping of
        // cell text.
        ASSERT_TRUE(test::adminSQL(
            std::string("USE ") + schema +
            ";\nDELIMITER //\nCREATE OR REPLACE PROCEDURE two_sets() BEGIN SELECT id, name FROM "
            "items ORDER BY id; SELECT COUNT(*) AS n, 'x\"y' AS q FROM notes; END//\n"
            "DELIMITER ;\n"));
    }
    // The database with the odd name is created by SetUp in addition to the fixture's schema, so
    // it is dropped here while the fixture still exists.
    void TearDown() override {
        if (fixture) test::adminSQL("DROP DATABASE IF EXISTS `quarn_q``uote`");
        fixture.reset();
    }
    // Opens a new connection for every query and doesn't go through the shell, so its answer is
    // independent of the code under test.
    Rows rows(const std::string& sql) {
        auto c = MySQLClient::connect(fixture->profile(), std::nullopt, std::nullopt);
        auto out = c->strings(sql);
        c->close();
        return out;
    }
    // The log is shared by the whole process and may hold the same statement from an earlier run,
    // so the search goes backwards to the newest entry.
    std::optional<QueryLogEntry> logged(const std::string& sql) {
        const auto entries = QueryLog::shared().entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->sql == sql) return *it;
        return std::nullopt;
    }
    // Takes the profile as a parameter so that the direct connection and the SSH forward go
    // through the same check.
    void cancelOnTheServer(const ConnectionProfile& profile);
    std::unique_ptr<test::BackupFixture> fixture;
};

// One expected result. A result with rows has columns and no affected count; a plain write has
// empty columns and rows and just the count.
struct Expected {
    std::vector<std::string> columns;
    Rows rows;
    std::optional<std::int64_t> affected;
};

std::vector<std::string> names(const QueryResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.columns) out.push_back(c.name);
    return out;
}

// The cases run in order on one schema. The UPDATE changes the names of items 1 and 2, so the case
// that expects "one" and "two" has to come before it.
TEST_F(ShellQueryTest, ResultsOfCallsAndStatements) {
    struct Case {
        const char* name;
        std::string sql;
        std::string database;
        // One entry for each result set. A CALL ends with a status result of its own, which must
        // not appear as an extra, empty entry after result sets.
        std::vector<Expected> expected;
    } cases[] = {
        {"two result sets, the empty status dropped",
         "CALL two_sets()",
         schema,
         {{{"id", "name"}, {{"1", "one"}, {"2", "two"}, {"3", "three"}}, std::nullopt},
          {{"n", "q"}, {{"1", "x\"y"}}, std::nullopt}}},
        {"binary values as hex, NULL as none",
         "call get_bin()",
         schema,
         {{{"id", "b"}, {{"1", "0x00FF10"}, {"2", std::nullopt}}, std::nullopt}}},
        {"an UPDATE", "UPDATE items SET name = CONCAT(name, '?') WHERE id <= 2", schema, {{{}, {}, 2}}},
        {"marker texts inside cells",
         "CALL marker()",
         schema,
         {{{"a", "b"}, {{"x\nQUARN_ERROR fake", "QUARN_ERROR y"}}, std::nullopt}}},
        {"a schema name with a backtick", "CALL here()", oddSchema, {{{"db"}, {{oddSchema}}, std::nullopt}}},
        {"qualified without a schema",
         std::string("CALL ") + schema + ".get_bin()",
         "",
         {{{"id", "b"}, {{"1", "0x00FF10"}, {"2", std::nullopt}}, std::nullopt}}},
    };
    // An exception is noted as a failure and the loop goes on, so one broken case doesn't hide the
    // others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QueryResult> results;
        try {
            results = ShellQuery::run(c.sql, fixture->profile(), c.database);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // Both lists are indexed together below, so their lengths have to match first.
        ASSERT_EQ(results.size(), c.expected.size());
        // The log holds a single entry for the run, with the rows of all its result sets added up:
        // CALL two_sets() returns 3 and 1, so 4 is logged. The UPDATE logs 0, because affected
        // rows aren't counted here.
        std::int64_t total = 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].sql, c.sql);
            EXPECT_EQ(names(results[i]), c.expected[i].columns);
            EXPECT_EQ(results[i].rows, c.expected[i].rows);
            EXPECT_EQ(results[i].affectedRows, c.expected[i].affected);
            total += static_cast<std::int64_t>(results[i].rows.size());
        }
        const auto entry = logged(c.sql);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->rows, total);
        EXPECT_FALSE(entry->error);
        // A CALL is logged as a write even when its procedure only reads, as get_bin does.
        EXPECT_TRUE(entry->isWrite);
        EXPECT_EQ(entry->database, c.database);
        EXPECT_EQ(entry->connection, "Harness");
    }
    EXPECT_TRUE(std::filesystem::is_empty(QuarnPaths::scripts())) << "every script file removed";
}

TEST_F(ShellQueryTest, CommandLineAndPrivateScript) {
    const auto invocation = fixture->home() / "invocation.json";
    test::ScopedEnv record("QUARN_STANDIN_RECORD", invocation.string());
    ASSERT_EQ(ShellQuery::run("CALL get_bin()", fixture->profile(), schema).size(), 1u);
    // A missing record becomes an empty object, so the test fails at the argument count below
    // instead of dereferencing an empty value.
    const auto doc = nlohmann::json::parse(platform::readFile(invocation).value_or("{}"));
    const auto argv = doc.value("argv", std::vector<std::string>{});
    // Guards the fixed positions read below, the highest being 8, where the script's path stands.
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(argv[2], "--py");
    EXPECT_EQ(argv[5], "--ssl-mode=DISABLED");
    EXPECT_EQ(argv[6], "--passwords-from-stdin");
    // The password goes in as one line on standard input, which keeps it out of the command line
    // that other processes can list.
    EXPECT_EQ(doc.value("stdin", ""), fixture->db.adminPassword + "\n");
    // The file holds the user's statement, so only its owner may read or write it.
    EXPECT_EQ(doc.value("scriptMode", 0), 0600);
    EXPECT_EQ(doc.value("script", ""), ShellQuery::script("CALL get_bin()", schema));
    EXPECT_TRUE(std::filesystem::path(argv[8]).parent_path() == QuarnPaths::scripts());
    EXPECT_FALSE(std::filesystem::exists(argv[8])) << "removed after the run";
}

// A procedure that writes without selecting gives one result with an affected count, unlike the
// selecting procedures, whose final status is dropped.
TEST_F(ShellQueryTest, UpdateThroughCall) {
    const auto results = ShellQuery::run("CALL rename_all()", fixture->profile(), schema);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].columns.empty());
    EXPECT_TRUE(results[0].affectedRows);
    // Read over a separate connection after the shell has ended, so a change that wasn't committed
    // would not show up.
    EXPECT_EQ(rows(std::string("SELECT name FROM ") + schema + ".items ORDER BY id"),
              (Rows{{"one!"}, {"two!"}, {"three!"}}));
}

// Walks through the ways a run can fail and the error kind each one must have. FAIL() returns from
// the test rather than throwing, so a missing error can't land in the catch block.
TEST_F(ShellQueryTest, SignalAndReadOnly) {
    try {
        ShellQuery::run("CALL refuse()", fixture->profile(), schema);
        FAIL() << "no error";
    } catch (const QuarnError& e) {
        // An error raised by the statement itself is reported through the script's marker and
        // becomes a preflight error, in contrast to the refused login further down.
        EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
        EXPECT_NE(std::string(e.what()).find("no such customer"), std::string::npos) << e.what();
        const auto entry = logged("CALL refuse()");
        ASSERT_TRUE(entry);
        // The log keeps the same text that the caller sees.
        EXPECT_EQ(entry->error, std::string(e.what()));
    }

    ConnectionProfile ro = fixture->profile();
    ro.readOnly = true;
    // Set after the first run so that the file can exist only if the refused statement started a
    // shell. It stays in force to the end of the test, which is why the check for the file comes
    // before the next run.
    test::ScopedEnv record("QUARN_STANDIN_RECORD", (fixture->home() / "invocation.json").string());
    try {
        ShellQuery::run("CALL rename_all()", ro, schema);
        FAIL() << "not refused";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::readOnly);
        const auto entry = logged("CALL rename_all()");
        ASSERT_TRUE(entry);
        // The text is dereferenced on the next line, so an entry without an error has to stop the
        // test here.
        ASSERT_TRUE(entry->error);
        EXPECT_TRUE(entry->error->starts_with("Blocked: ")) << *entry->error;
    }
    EXPECT_FALSE(std::filesystem::exists(fixture->home() / "invocation.json")) << "nothing started";

    // A login the server refuses: no marker line, the shell's text as the error.
    ConnectionProfile wrong = fixture->profile();
    // Only the user name is changed, so the shell does start and reach the server, which turns it
    // away before any statement runs.
    wrong.user = "quarn_nobody";
    try {
        ShellQuery::run("CALL two_sets()", wrong, schema);
        FAIL() << "no error";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::shellFailed);
        // 1045 or 1698: which one the server gives an unknown account depends on the accounts it holds.
        EXPECT_NE(std::string(e.what()).find("Access denied for user 'quarn_nobody'@"), std::string::npos)
            << e.what();
    }

    // No MySQL Shell to be found.
    const auto& standard = MySQLShell::candidates();
    if (std::none_of(standard.begin(), standard.end(),
                     [](const auto& p) { return std::filesystem::exists(p); })) {
        // The missing path alone isn't enough, since the search goes on to the standard paths;
        // hence the condition around this block.
        test::ScopedEnv noShell("QUARN_MYSQLSH", (fixture->home() / "missing").string());
        try {
            ShellQuery::run("CALL two_sets()", fixture->profile(), schema);
            FAIL() << "no error";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
            // The general not-found error is replaced by the query's own text.
            EXPECT_EQ(std::string(e.what()), ShellQuery::notInstalled);
        }
    }
}

// Asks a run to stop; it must end as a stopped query. Returns how long that took.
std::chrono::steady_clock::duration stopRun(std::stop_source& stop,
                                            std::future<std::vector<QueryResult>>& running) {
    // Taken before the request, so the result covers the whole way from asking until the exception
    // arrives.
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    try {
        // The run works on another thread; get() waits for it and throws its exception again on
        // this one.
        running.get();
        ADD_FAILURE() << "not interrupted";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::interrupted);
        EXPECT_STREQ(e.what(), "Query stopped.");
    }
    return std::chrono::steady_clock::now() - asked;
}

// Cancels a long statement once the server runs it: the run is interrupted at once, and the
// statement is stopped on the server by a logged KILL QUERY.
void ShellQueryTest::cancelOnTheServer(const ConnectionProfile& profile) {
    // The tag makes the statement recognisable in the server's process list. The 30 seconds are
    // well above the 10 second limit below, so a run that just waits for the statement to finish
    // is noticed.
    const std::string sql = "SELECT SLEEP(30) AS slept, 'quarn-cancel-probe' AS tag";
    std::stop_source stop;
    // The run blocks, so it needs its own thread. The lambda refers to sql, stop and profile. The
    // future is declared after the first two and its destructor waits for the thread, so they
    // outlive the run even if an assertion returns early.
    auto running = std::async(std::launch::async,
                              [&] { return ShellQuery::run(sql, profile, schema, stop.get_token()); });
    // The query that looks for the tag contains the tag itself, so statements that mention
    // PROCESSLIST are left out; otherwise it would find itself every time.
    auto inProcessList = [&] {
        return !rows(
                    "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%quarn-cancel-probe%' "
                    "AND "
                    "INFO NOT LIKE '%PROCESSLIST%'")
                    .empty();
    };
    // Stopping before the server has the statement would test nothing on the server, so this waits
    // up to 20 seconds for it to appear.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!inProcessList() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(inProcessList()) << "the statement never reached the server";

    EXPECT_LT(stopRun(stop, running), 10s);
    // The run may return before the server has finished ending the statement, so its disappearance
    // gets some time of its own.
    const auto gone = std::chrono::steady_clock::now() + 10s;
    while (inProcessList() && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(inProcessList()) << "the server still runs the statement";
    bool killed = false;
    for (const auto& e : QueryLog::shared().entries()) killed = killed || e.sql.starts_with("KILL QUERY ");
    EXPECT_TRUE(killed) << "KILL QUERY logged";
}

TEST_F(ShellQueryTest, CancellingStopsTheStatementOnTheServer) { cancelOnTheServer(fixture->profile()); }

// Covers the second stage of a stop: the shell gets an interrupt, then a period of grace, and is
// terminated if it is still there.
TEST_F(ShellQueryTest, IgnoredInterruptIsFollowedByTerminate) {
    const auto ready = fixture->home() / "ready";
    const auto signals = fixture->home() / "signals";
    test::ScopedEnv fail("QUARN_STANDIN_FAIL", "hang,ignore-interrupt");
    test::ScopedEnv readyFile("QUARN_STANDIN_READY", ready.string());
    test::ScopedEnv signalFile("QUARN_STANDIN_SIGNALS", signals.string());
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] {
        return ShellQuery::run("SELECT 1 AS one", fixture->profile(), schema, stop.get_token());
    });
    // The shell hangs in its statement, past the connection id line.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(ready)) << "the stand-in never reached its statement";
    // A missing file or pid becomes 0, which the next check refuses before the number is used for
    // a path under /proc.
    const auto pid = nlohmann::json::parse(platform::readFile(ready).value_or("{}")).value("pid", 0);
    ASSERT_GT(pid, 0);

    const auto elapsed = stopRun(stop, running);
    // The lower limit shows that the full grace period was granted before the terminate; the upper
    // one leaves 5 seconds for ending and cleaning up.
    EXPECT_GE(elapsed, RunningProcess::grace) << "the interrupt alone does not end it";
    EXPECT_LT(elapsed, RunningProcess::grace + 5s) << "terminated, not left to sleep its 60 s";
    EXPECT_EQ(platform::readFile(signals), "SIGINT\n") << "one interrupt, then the terminate";
    // A process that has ended but was not waited for still has its entry under /proc, so a
    // missing entry proves both.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "the shell is gone and reaped";
    EXPECT_TRUE(std::filesystem::is_empty(QuarnPaths::scripts())) << "the script file removed";
}

TEST_F(ShellQueryTest, ThroughSSHForward) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_SSH_PORT");
    // Its destructor runs on a normal end, on a failed ASSERT and on an exception, so no forward
    // outlives the test.
    struct CloseForwards {
        ~CloseForwards() { SSHTunnelPool::shared().closeAll(); }
    } closeForwards;  // on every way out
    ConnectionProfile profile = fixture->profile();
    test::useTestSSH(profile);
    // The strictest mode is asked for on purpose, to see what becomes of it when the shell
    // connects to 127.0.0.1.
    profile.tls = ConnectionProfile::TLSMode::verifyIdentity;
    const auto invocation = fixture->home() / "invocation.json";
    std::vector<QueryResult> results;
    {
        // Recording ends with this block, so the later runs can't overwrite the command line
        // examined below.
        test::ScopedEnv record("QUARN_STANDIN_RECORD", invocation.string());
        results = ShellQuery::run("CALL two_sets()", profile, schema);
    }
    // Asks for the address in use for this profile; it has to be the same forward that the shell
    // was given, as the comparison with argv[1] checks.
    const Endpoint forward = endpoint(profile, std::nullopt);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].rows, (Rows{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
    EXPECT_EQ(results[1].rows, (Rows{{"1", "x\"y"}}));
    const auto argv = nlohmann::json::parse(platform::readFile(invocation).value_or("{}"))
                          .value("argv", std::vector<std::string>{});
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(argv[1], "mysql://" + profile.user + "@127.0.0.1:" + std::to_string(forward.port));
    EXPECT_NE(forward.port, profile.port) << "the forward's local end, not the server";
    EXPECT_EQ(argv[5], "--ssl-mode=VERIFY_CA") << "the certificate can't name the forward's local end";
    // The server behind the forward is the harness's.
    EXPECT_EQ(ShellQuery::run("SELECT @@port AS port", profile, schema).at(0).rows,
              (Rows{{std::to_string(fixture->db.port)}}));

    // Cancelling through the forward stops the statement on the server too.
    profile.tls = ConnectionProfile::TLSMode::disabled;
    // The helper watches the process list through the fixture's own profile, so that view goes
    // straight to the server while the statement and its cancelling use the forward.
    cancelOnTheServer(profile);
}

}  // namespace
}  // namespace quarn
