// Rates between two status snapshots, digest rows and table sizes read from their cells.
#include "core/workspace/server_metrics.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Builds a snapshot by hand, with the time kept to the millisecond. The names are stored as given,
// so callers must write them in lower case for the lookup to find them.
StatusSample at(double seconds, std::map<std::string, double> values) {
    StatusSample s;
    s.date = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    s.values = std::move(values);
    return s;
}

TEST(ServerRates, BetweenTwoSnapshots) {
    const auto from =
        at(100, {{"questions", 100}, {"slow_queries", 1}, {"bytes_received", 1000}, {"bytes_sent", 5000}});
    const auto to = at(110, {{"questions", 300},
                             {"slow_queries", 3},
                             {"bytes_received", 3000},
                             {"bytes_sent", 4000},
                             {"threads_connected", 7},
                             {"threads_running", 2},
                             {"uptime", 500},
                             {"aborted_connects", 4},
                             {"innodb_buffer_pool_read_requests", 1000},
                             {"innodb_buffer_pool_reads", 50}});
    // The snapshots are 10 s apart: 200 more questions give 20 per second, 2 more slow queries 0.2
    // per second or 12 per minute, and 2000 more bytes received 200 per second. Bytes sent fell by
    // 1000, as after a counter reset, and must not give a negative rate.
    const ServerRates r = ServerMetrics::rates(from, to);
    EXPECT_DOUBLE_EQ(r.queriesPerSecond, 20);
    EXPECT_DOUBLE_EQ(r.slowQueriesPerMinute, 12);
    EXPECT_DOUBLE_EQ(r.bytesInPerSecond, 200);
    EXPECT_DOUBLE_EQ(r.bytesOutPerSecond, 0) << "a counter that went down counts 0";
    // Threads, uptime and aborted connects are expected just as they stand in `to`, not divided by
    // the 10 seconds.
    EXPECT_EQ(r.threadsConnected, 7);
    EXPECT_EQ(r.threadsRunning, 2);
    EXPECT_EQ(r.uptime, 500);
    EXPECT_EQ(r.abortedConnects, 4);
    // 50 of 1000 requests had to go to disk, so the rate is 1 - 50/1000.
    EXPECT_DOUBLE_EQ(r.bufferPoolHitRate.value(), 0.95);

    struct Case {
        const char* name;
        std::map<std::string, double> to;
        std::optional<double> hitRate;
    };
    // Without requests there is nothing to divide by, so the rate is absent and not 0. With 50
    // reads for 10 requests the formula would give 1 - 5 = -4, which is raised to 0.
    const Case cases[] = {
        {"no read requests",
         {{"innodb_buffer_pool_read_requests", 0}, {"innodb_buffer_pool_reads", 5}},
         std::nullopt},
        {"missing", {}, std::nullopt},
        {"more reads than requests",
         {{"innodb_buffer_pool_read_requests", 10}, {"innodb_buffer_pool_reads", 50}},
         0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerMetrics::rates(at(0, {}), at(1, c.to)).bufferPoolHitRate, c.hitRate) << c.name;
    // The same moment: dt is 1 ms, so rates stay finite.
    EXPECT_DOUBLE_EQ(
        ServerMetrics::rates(at(5, {{"questions", 1}}), at(5, {{"questions", 2}})).queriesPerSecond, 1000);
}

// The requested name is lower-cased before the lookup, and a counter the server did not report
// reads as 0 instead of throwing.
TEST(ServerRates, NamesInAnyCase) {
    const auto s = at(0, {{"threads_connected", 3}});
    EXPECT_EQ(s["Threads_Connected"], 3);
    EXPECT_EQ(s["THREADS_CONNECTED"], 3);
    EXPECT_EQ(s["nothing"], 0);
}

TEST(TopQueries, CellsAndNullDigests) {
    const QueryResult::Cells row = {"abc", "SELECT ?", "shop", "12", "3.5", "0.25", "100", "10", "2"};
    // The cells are taken by position, so their order has to match the columns that the digest
    // query selects.
    const TopQuery q = ServerMetrics::topQuery(row);
    EXPECT_EQ(q, (TopQuery{"abc", "SELECT ?", "shop", 12, 3.5, 0.25, 100, 10, 2}));
    // The schema is part of the id, so the same digest in two databases gives two separate
    // entries.
    EXPECT_EQ(q.id(), "shop|abc");
    // Unparseable cells read as 0: no hex, no inf, no overflow.
    const TopQuery bad = ServerMetrics::topQuery(
        {"d", std::nullopt, std::nullopt, "0x10", "inf", "nan", "99999999999999999999", "1e3", std::nullopt});
    // A cell counts only if all of it is a plain number: "1e3" in a whole-number column gives
    // neither 1 nor 1000, and the twenty-digit value is not cut to the largest integer. A NULL
    // text or schema becomes an empty string.
    EXPECT_EQ(bad, (TopQuery{"d", "", "", 0, 0, 0, 0, 0, 0}));
    // A NULL digest gets the same id on every poll, and a different one for another text.
    const QueryResult::Cells nullA = {std::nullopt, "SELECT 1", "s", "1", "1", "1", "1", "1", "1"};
    // Differs from `nullA` only in its text, so the text alone has to tell the two ids apart.
    const QueryResult::Cells nullB = {std::nullopt, "SELECT 2", "s", "1", "1", "1", "1", "1", "1"};
    EXPECT_EQ(ServerMetrics::topQuery(nullA).id(), ServerMetrics::topQuery(nullA).id());
    EXPECT_NE(ServerMetrics::topQuery(nullA).id(), ServerMetrics::topQuery(nullB).id());
    EXPECT_FALSE(ServerMetrics::topQuery(nullA).digest.empty());
}

TEST(TableSizes, TotalDoesNotOverflow) {
    EXPECT_EQ((TableSize{"s", "t", 1, 10, 5}).totalBytes(), 15);
    // Adding 5 to INT64_MAX would be signed overflow, which C++ leaves undefined, so the sum stops
    // at the maximum.
    EXPECT_EQ((TableSize{"s", "t", 1, INT64_MAX, 5}).totalBytes(), INT64_MAX);
    EXPECT_EQ((TableSize{"s", "t", 0, 0, 0}).id(), "s.t");
}

TEST(ServerMetricsStatements, FixedTexts) {
    // The whole text is compared, so any change to the columns or the filter has to be repeated
    // here. Callers read the columns by position, and the minimum time is inclusive.
    EXPECT_EQ(ServerMetrics::longRunningSQL(5),
              "SELECT ID, USER, DB, TIME, STATE, LEFT(INFO, 300) FROM information_schema.PROCESSLIST\n"
              "WHERE COMMAND NOT IN ('Sleep', 'Daemon', 'Binlog Dump', 'Binlog Dump GTID', 'Slave_IO', "
              "'Slave_SQL', 'Slave_worker')"
              " AND USER NOT IN ('system user', 'event_scheduler') AND TIME >= 5 AND ID <> "
              "CONNECTION_ID()\nORDER BY TIME DESC LIMIT 50");
    // Only the ending is checked: the limit must come after a descending sort, or the server would
    // return an arbitrary selection.
    EXPECT_TRUE(ServerMetrics::topQueriesSQL(20).ends_with("ORDER BY SUM_TIMER_WAIT DESC LIMIT 20"));
    EXPECT_TRUE(
        ServerMetrics::largestTablesSQL(7).ends_with("ORDER BY DATA_LENGTH + INDEX_LENGTH DESC LIMIT 7"));
}

TEST(GrantLines, GlobalPrivilegeHeld) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // True only if the privilege is a complete item in the list of a grant on *.*. The grantee
        // does not matter: in the first case the deciding line belongs to a role, because SHOW
        // GRANTS also lists what enabled roles hold.
        bool holds;
    } cases[] = {
        {"an enabled role's grant",
         {"GRANT `r_outer` TO `u1`@`%`",
          "GRANT USAGE ON *.* TO `u1`@`%` IDENTIFIED BY PASSWORD '*D821809F681A40A6E379B50D0463EFAE20BDD122'",
          "GRANT `r_proc` TO `r_outer`", "GRANT USAGE ON *.* TO `r_outer`",
          "GRANT PROCESS ON *.* TO `r_proc`"},
         true},
        {"among others, lower case", {"grant select, process, reload on *.* to 'u'@'%'"}, true},
        {"all privileges", {"GRANT ALL PRIVILEGES ON *.* TO `a`@`%` WITH GRANT OPTION"}, true},
        {"all", {"GRANT ALL ON *.* TO `a`@`%`"}, true},
        {"usage only", {"GRANT USAGE ON *.* TO `u`@`%`"}, false},
        {"on one database", {"GRANT ALL PRIVILEGES ON `db`.* TO `u`@`%`"}, false},
        {"on a table", {"GRANT SELECT, INSERT ON `db`.`process` TO `u`@`%`"}, false},
        {"a role named like the privilege", {"GRANT `PROCESS` TO `u`@`%`", "GRANT 'process' TO u"}, false},
        {"a proxy grant", {"GRANT PROXY ON ''@'%' TO 'u'@'%'"}, false},
        {"a column list", {"GRANT SELECT (process, b) ON *.* TO `u`@`%`"}, false},
        {"a privilege that only contains the name", {"GRANT PROCESS_ADMIN ON *.* TO `u`@`%`"}, false},
        {"not a grant", {"SET DEFAULT ROLE `r` FOR `u`@`%`", "", "REVOKE PROCESS ON *.* FROM u"}, false},
        {"cut short", {"GRANT PROCESS ON *.", "GRANT PROCESS ON", "GRANT PROCESS"}, false},
        {"no lines", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Splitting at every comma would tear the column list case into "SELECT (process" and
        // "b)", so parentheses have to be respected. Lines cut off before the full *.* must count
        // as not held.
        EXPECT_EQ(ServerMetrics::holdsGlobalPrivilege(c.lines, "PROCESS"), c.holds);
    }
}

}  // namespace
}  // namespace quarn
