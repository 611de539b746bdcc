// TIMESTAMP values compared and synchronised between a server on the system zone and one whose
// global time_zone is '+05:30', over sessions left at their servers' defaults: equal instants
// compare equal, synchronised rows hold the source's instants, and the statements state their zone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/data_compare.h"
#include "data/two_servers.h"

namespace quarn {
namespace {

constexpr const char* src = "dz_src";
constexpr const char* dst = "dz_dst";

// 2024-01-01 00:00 UTC, and instants around it as offsets in seconds.
constexpr long long newYear = 1704067200;

class DataZonesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = new test::TempDir();
        ::setenv("QUARN_HOME", home->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT");
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_TZ_PORT");
        a = test::adminSession(plain);
        z = test::adminSession(shifted);
        ASSERT_EQ(zoneOf(*z), "+05:30") << "the target server's global time_zone";
        sourceZone = zoneOf(*a);
        ASSERT_NE(sourceZone, "+05:30");
        makeSchema(*a, src);
        makeSchema(*z, dst);
    }
    void TearDown() override {
        if (a) a->query("DROP DATABASE IF EXISTS " + SQL::ident(src), 50000);
        if (z) z->query("DROP DATABASE IF EXISTS " + SQL::ident(dst), 50000);
    }

    static std::string zoneOf(MySQLClient& s) {
        return s.query("SELECT @@session.time_zone", 1).rows.at(0).at(0).value_or("");
    }
    static void makeSchema(MySQLClient& s, const char* schema) {
        s.query("DROP DATABASE IF EXISTS " + SQL::ident(schema), 50000);
        s.query("CREATE DATABASE " + SQL::ident(schema), 50000);
        s.query("USE " + SQL::ident(schema), 50000);
        s.query("CREATE TABLE stamps (id INT PRIMARY KEY, at TIMESTAMP(3) NULL, label VARCHAR(20))", 50000);
        s.query("CREATE TABLE keyed (at TIMESTAMP NOT NULL PRIMARY KEY, v INT)", 50000);
    }
    // Rows given as instants: each session turns them into its own zone's text.
    static void insert(MySQLClient& s, const std::string& table, const std::vector<std::string>& tuples) {
        std::string sql = "INSERT INTO " + table + " VALUES ";
        for (std::size_t i = 0; i < tuples.size(); ++i) sql += (i ? ", " : "") + tuples[i];
        s.query(sql, 50000);
    }
    static std::string at(long long offset, const char* fraction = "") {
        return "FROM_UNIXTIME(" + std::to_string(newYear + offset) + fraction + ")";
    }
    // Each row's instants as numbers, which no session zone changes.
    static std::vector<std::vector<std::optional<std::string>>> instants(MySQLClient& s,
                                                                         const std::string& sql) {
        return s.query(sql, 50000).rows;
    }

    static inline test::TempDir* home = nullptr;
    test::MariaDB plain, shifted{"QUARN_TEST_MYSQL_TZ"};
    std::shared_ptr<MySQLClient> a, z;
    std::string sourceZone;
};

TEST_F(DataZonesTest, EqualInstantsCompareEqualAndSyncedRowsHoldTheSourceInstants) {
    insert(*a, "stamps",
           {"(1, " + at(0) + ", 'new year')", "(2, " + at(15638400, ".250") + ", 'mid')", "(3, NULL, 'none')",
            "(4, " + at(0) + ", 'moved')"});
    insert(*z, "stamps",
           {"(1, " + at(0) + ", 'new year')", "(2, " + at(15638400, ".250") + ", 'mid')", "(3, NULL, 'none')",
            "(4, " + at(3600) + ", 'moved')", "(5, " + at(7200) + ", 'extra')"});
    insert(*a, "keyed", {"(" + at(0) + ", 1)", "(" + at(3600) + ", 2)"});
    insert(*z, "keyed", {"(" + at(0) + ", 1)", "(" + at(86400) + ", 9)"});

    TableDataDiff stamps = DataCompare::diff("stamps", *a, src, *z, dst);
    EXPECT_EQ(stamps.changed, (std::vector<KeyRow>{{"4"}}));
    EXPECT_TRUE(stamps.onlyInSource.empty());
    EXPECT_EQ(stamps.onlyInTarget, (std::vector<KeyRow>{{"5"}}));
    // A TIMESTAMP key: one instant, one key text on both sides, written in '+00:00'.
    TableDataDiff keyed = DataCompare::diff("keyed", *a, src, *z, dst);
    EXPECT_EQ(keyed.onlyInSource, (std::vector<KeyRow>{{"2024-01-01 01:00:00"}}));
    EXPECT_EQ(keyed.onlyInTarget, (std::vector<KeyRow>{{"2024-01-02 00:00:00"}}));
    EXPECT_TRUE(keyed.changed.empty());
    // The caller's sessions have their own zones back.
    EXPECT_EQ(zoneOf(*a), sourceZone);
    EXPECT_EQ(zoneOf(*z), "+05:30");

    for (const auto* d : {&stamps, &keyed}) {
        SCOPED_TRACE(d->table);
        std::vector<std::string> statements = DataCompare::syncSQL(*d, *a, src, *z, dst, true, 100);
        ASSERT_GE(statements.size(), 2u);
        EXPECT_EQ(statements[0], "SET time_zone = '+00:00'");
        EXPECT_EQ(zoneOf(*a), sourceZone);
        // Run as a user would: on a session of the target at its default zone.
        auto fresh = test::adminSession(shifted);
        for (const auto& s : statements) fresh->query(s, 50000);
    }
    const std::string stampsSQL = "SELECT id, UNIX_TIMESTAMP(at), label FROM stamps ORDER BY id";
    EXPECT_EQ(instants(*z, stampsSQL), instants(*a, stampsSQL));
    const std::string keyedSQL = "SELECT UNIX_TIMESTAMP(at), v FROM keyed ORDER BY at";
    EXPECT_EQ(instants(*z, keyedSQL), instants(*a, keyedSQL));
    auto moved = instants(*z, "SELECT UNIX_TIMESTAMP(at) FROM stamps WHERE id = 4");
    EXPECT_EQ(moved.at(0).at(0), "1704067200.000");

    EXPECT_TRUE(DataCompare::diff("stamps", *a, src, *z, dst).isIdentical());
    EXPECT_TRUE(DataCompare::diff("keyed", *a, src, *z, dst).isIdentical());
}

// Tables without TIMESTAMP values neither switch the sessions' zones nor state one.
TEST_F(DataZonesTest, NoZoneWhereNoValueDependsOnIt) {
    a->query("CREATE TABLE plain (id INT PRIMARY KEY, d DATETIME)", 50000);
    z->query("CREATE TABLE plain (id INT PRIMARY KEY, d DATETIME)", 50000);
    a->query("INSERT INTO plain VALUES (1, '2024-01-01 00:00:00')", 50000);
    TableDataDiff d = DataCompare::diff("plain", *a, src, *z, dst);
    EXPECT_EQ(d.onlyInSource, (std::vector<KeyRow>{{"1"}}));
    EXPECT_EQ(DataCompare::syncSQL(d, *a, src, *z, dst, true, 100),
              (std::vector<std::string>{"INSERT INTO `dz_dst`.`plain` (`id`, `d`) VALUES ('1', '2024-01-01 "
                                        "00:00:00') ON DUPLICATE KEY UPDATE `d` = VALUES(`d`)"}));
}

}  // namespace
}  // namespace quarn
