// Dashboard figures from the live MariaDB (run with performance_schema on): a long statement of a
// second session, table sizes after ANALYZE TABLE, digests, replication on a standalone server,
// and the errors an account without privileges gets.
#include <gtest/gtest.h>

#include <thread>

#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"
#include "core/workspace/server_metrics.h"
#include "support/harness.h"
#include "support/mariadb.h"

namespace quarn {
namespace {

class MetricsServer : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        client_ = connect(db_.adminUser, db_.adminPassword);
        schema_ = "quarn_metrics_" + UUID::random().lowercased().substr(0, 8);
        client_->query("CREATE DATABASE " + SQL::ident(schema_), 0);
        client_->query("USE " + SQL::ident(schema_), 0);  // the sequence tables are read from here
    }
    void TearDown() override {
        if (!client_) return;
        client_->query("DROP DATABASE IF EXISTS " + SQL::ident(schema_), 0);
        if (!plainUser_.empty())
            client_->query("DROP USER IF EXISTS " + SQL::literal(plainUser_) + "@'%'", 0);
    }
    std::shared_ptr<MySQLClient> connect(const std::string& user, const std::string& password) {
        ConnectionProfile p = db_.adminProfile();
        p.user = user;
        p.defaultSchema = "";
        return MySQLClient::connect(p, password, std::nullopt);
    }
    // An account holding no privilege at all.
    std::shared_ptr<MySQLClient> plain() {
        plainUser_ = "quarn_plain_" + UUID::random().lowercased().substr(0, 8);
        const std::string pw = UUID::random().lowercased();
        client_->query("CREATE USER " + SQL::literal(plainUser_) + "@'%' IDENTIFIED BY " + SQL::literal(pw),
                       0);
        return connect(plainUser_, pw);
    }
    std::string t(const std::string& name) const { return SQL::qualified(schema_, name); }

    test::MariaDB db_;
    std::shared_ptr<MySQLClient> client_;
    std::string schema_, plainUser_;
};

TEST_F(MetricsServer, LongRunningStatementOfAnotherSession) {
    const std::string comment(300, 'c');
    const std::string sql = "SELECT SLEEP(4) /* " + comment + " */";
    auto other = connect(db_.adminUser, db_.adminPassword);
    std::thread sleeper([&] { other->query(sql, 10); });
    // Wait for it to have run a full second (bounded), then read it like the dashboard does.
    std::vector<QueryResult::Cells> rows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string otherID = std::to_string(other->connectionID().value());
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        rows = ServerMetrics::longRunning(*client_, 1);
        for (const auto& r : rows) found = found || r.at(0) == otherID;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto all = ServerMetrics::longRunning(*client_, 0);
    sleeper.join();
    ASSERT_TRUE(found);
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 6u);
        if (r[0] != otherID) continue;
        EXPECT_EQ(r[1], db_.adminUser);
        ASSERT_TRUE(r[5]);
        EXPECT_EQ(r[5]->size(), 300u);
        EXPECT_EQ(*r[5], sql.substr(0, 300));
        EXPECT_GE(std::stoll(r[3].value()), 1);
    }
    const std::string ownID = std::to_string(client_->connectionID().value());
    for (const auto& r : all) EXPECT_NE(r.at(0), ownID) << "our own session is left out";
    EXPECT_THROW(ServerMetrics::longRunning(*plain(), 0), QuarnError);
}

TEST_F(MetricsServer, TableSizesLargestFirst) {
    client_->query("CREATE TABLE " + t("small") + " (v INT)", 0);
    client_->query("CREATE TABLE " + t("big") + " (v INT, w VARCHAR(200), KEY(w))", 0);
    client_->query("CREATE TABLE " + t("versioned") + " (v INT, w VARCHAR(200)) WITH SYSTEM VERSIONING", 0);
    client_->query("CREATE TABLE " + t("empty") + " (v INT)", 0);
    client_->query("CREATE VIEW " + t("view") + " AS SELECT 1 AS one", 0);
    client_->query("INSERT INTO " + t("small") + " SELECT seq FROM seq_1_to_5000", 0);
    client_->query("INSERT INTO " + t("big") + " SELECT seq, REPEAT('x', 150) FROM seq_1_to_30000", 0);
    client_->query("INSERT INTO " + t("versioned") + " SELECT seq, REPEAT('y', 150) FROM seq_1_to_3000", 0);
    client_->query(
        "ANALYZE TABLE " + t("small") + ", " + t("big") + ", " + t("versioned") + ", " + t("empty"), 100);

    const auto sizes = ServerMetrics::largestTables(*client_, 50000);
    std::vector<std::string> ours;
    std::int64_t previous = INT64_MAX;
    for (const auto& s : sizes) {
        EXPECT_LE(s.totalBytes(), previous);
        previous = s.totalBytes();
        if (s.schema == schema_) ours.push_back(s.name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"big", "versioned", "small", "empty"}));
    for (const auto& s : sizes)
        if (s.id() == schema_ + ".big") {
            EXPECT_GT(s.rows, 20000);
            EXPECT_GT(s.indexBytes, 0);
        }
    EXPECT_THROW(ServerMetrics::largestTables(*plain(), 10), QuarnError);
}

TEST_F(MetricsServer, DigestsStatusAndReplication) {
    // Earlier runs fill the digest table; start from an empty one so ours is among the listed.
    client_->query("TRUNCATE TABLE performance_schema.events_statements_summary_by_digest", 0);
    client_->query("CREATE TABLE " + t("digested") + " (v INT)", 0);
    for (int i = 0; i < 3; ++i)
        client_->query("SELECT COUNT(*) FROM " + t("digested") + " WHERE v > " + std::to_string(i), 10);
    const auto top = ServerMetrics::topQueries(*client_, 1000);
    ASSERT_TRUE(top) << "performance_schema is on";
    const TopQuery* mine = nullptr;
    for (const auto& q : *top)
        if (q.text.find("digested") != std::string::npos && q.text.starts_with("SELECT")) mine = &q;
    ASSERT_TRUE(mine);
    EXPECT_GE(mine->count, 3);
    EXPECT_GT(mine->totalMs, 0);
    EXPECT_FALSE(mine->digest.empty());
    EXPECT_THROW(ServerMetrics::topQueries(*plain(), 10), std::exception);

    // Nothing collected: no digest list at all, not an empty one.
    client_->query(
        "UPDATE performance_schema.setup_consumers SET ENABLED = 'NO' WHERE NAME = 'statements_digest'", 0);
    std::optional<std::vector<TopQuery>> off;
    try {
        off = ServerMetrics::topQueries(*client_, 10);
    } catch (...) {
    }
    client_->query(
        "UPDATE performance_schema.setup_consumers SET ENABLED = 'YES' WHERE NAME = 'statements_digest'", 0);
    EXPECT_FALSE(off);

    const StatusSample a = ServerMetrics::sample(*client_);
    client_->query("SELECT 1", 1);
    const StatusSample b = ServerMetrics::sample(*client_);
    EXPECT_GT(a["Uptime"], 0);
    EXPECT_FALSE(a.values.count("Uptime")) << "names are stored lower-cased";
    const ServerRates r = ServerMetrics::rates(a, b);
    EXPECT_GT(r.queriesPerSecond, 0);
    EXPECT_GE(r.threadsConnected, 1);
    ASSERT_TRUE(r.bufferPoolHitRate);
    EXPECT_LE(*r.bufferPoolHitRate, 1);

    EXPECT_FALSE(ServerMetrics::replication(*client_)) << "a standalone server is no replica";
    EXPECT_THROW(ServerMetrics::replication(*plain()), std::exception);
}

}  // namespace
}  // namespace quarn
