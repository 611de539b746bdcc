// Dashboard figures from live MariaDB servers: a long statement of a second session, table sizes
// after ANALYZE TABLE, digests, replication on a standalone server, and the errors an account without
// privileges gets, on a server with performance_schema on and on one with it off; PROCESS held through
// roles; the replication row of a real replica and of its source, stopped and with a broken link.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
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

using namespace std::chrono_literals;
using Rows = std::vector<QueryResult::Cells>;

// Only the user and the default schema differ from the admin profile. The schema is cleared
// because the server refuses a login that names a database the account may not use, and the plain
// accounts may use none.
std::shared_ptr<MySQLClient> connectTo(const test::MariaDB& db, const std::string& user,
                                       const std::string& password) {
    ConnectionProfile p = db.adminProfile();
    p.user = user;
    p.defaultSchema = "";
    return MySQLClient::connect(p, password, std::nullopt);
}

// Polls `read` until `done` holds for its value (at most 30 s); returns the last value read.
template <class T>
T waitFor(const std::function<T()>& read, const std::function<bool(const T&)>& done) {
    // The value is read at least once, and running out of time is not reported: the last value
    // comes back whether or not `done` held, so callers check it again themselves. The deadline
    // limits when another read may start, not how long a read takes.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    T value = read();
    while (!done(value) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        value = read();
    }
    return value;
}

// Expects the session id in the first column, as both ServerMetrics::longRunning and the plain
// SELECT ID queries return it. A NULL cell matches no id.
bool listsSession(const Rows& rows, const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.at(0) == id; });
}

// A statement of a second admin session that sleeps until it is killed.
class Sleeper {
  public:
    // The id is fetched before the thread starts, because from then on the session is busy with
    // its sleep. `killer` is kept by reference, so it must outlive this object.
    Sleeper(const test::MariaDB& db, MySQLClient& killer) : killer_(killer) {
        session_ = connectTo(db, db.adminUser, db.adminPassword);
        id = std::to_string(session_->connectionID().value());
        thread_ = std::thread([this] {
            // An exception that leaves a thread function ends the whole process through
            // std::terminate, so whatever the interrupted query throws stops here.
            try {
                session_->query("SELECT SLEEP(60)", 1);
            } catch (...) {
            }
        });
    }
    // KILL QUERY ends the statement but not the connection. Without it the join could wait out the
    // full 60 seconds. As a destructor it also runs when an ASSERT leaves the test early.
    ~Sleeper() {
        killer_.query("KILL QUERY " + id, 0);
        thread_.join();
    }
    std::string id;

  private:
    MySQLClient& killer_;
    std::shared_ptr<MySQLClient> session_;
    std::thread thread_;
};

// The server under test is named by the prefix of its variables.
class MetricsServer : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // Skipping leaves `client_` null. googletest still calls TearDown after a skipped SetUp,
        // which is why TearDown checks for that first.
        if (!test::env((std::string(GetParam()) + "_PORT").c_str()))
            GTEST_SKIP() << "test service not running (" << GetParam() << "_PORT unset)";
        client_ = connect(db_.adminUser, db_.adminPassword);
        // The random suffix keeps runs on the same server apart, and lets a test pick its own
        // tables out of a server-wide list.
        schema_ = "quarn_metrics_" + UUID::random().lowercased().substr(0, 8);
        client_->query("CREATE DATABASE " + SQL::ident(schema_), 0);
        client_->query("USE " + SQL::ident(schema_), 0);  // the sequence tables are read from here
    }
    void TearDown() override {
        if (!client_) return;
        client_->query("DROP DATABASE IF EXISTS " + SQL::ident(schema_), 0);
        // `users_` holds complete account names that are already quoted, so they are appended as
        // they are; `roles_` holds bare names, which are quoted at this point.
        for (const auto& u : users_) client_->query("DROP USER IF EXISTS " + u, 0);
        for (const auto& r : roles_) client_->query("DROP ROLE IF EXISTS " + SQL::ident(r), 0);
    }
    std::shared_ptr<MySQLClient> connect(const std::string& user, const std::string& password) {
        return connectTo(db_, user, password);
    }
    struct Account {
        std::string name, password;
        // The account as SQL statements expect it, valid from any host, such as
        // 'quarn_plain_1a2b3c4d'@'%'.
        std::string sql() const { return SQL::literal(name) + "@'%'"; }
    };
    // A new account without privileges, dropped after the test.
    Account account() {
        Account a{"quarn_plain_" + UUID::random().lowercased().substr(0, 8), UUID::random().lowercased()};
        client_->query("CREATE USER " + a.sql() + " IDENTIFIED BY " + SQL::literal(a.password), 0);
        // Remembered only once CREATE USER has succeeded, in the quoted form that TearDown needs.
        users_.push_back(a.sql());
        return a;
    }
    std::shared_ptr<MySQLClient> login(const Account& a) { return connect(a.name, a.password); }
    // A session of an account holding no privilege at all.
    std::shared_ptr<MySQLClient> plain() { return login(account()); }
    // A new role holding `grants` (none when empty), dropped after the test.
    std::string role(const std::string& grants) {
        const std::string name = "quarn_role_" + UUID::random().lowercased().substr(0, 8);
        client_->query("CREATE ROLE " + SQL::ident(name), 0);
        roles_.push_back(name);
        // GRANT needs at least one privilege, so a role meant to hold nothing gets no such
        // statement. It can still be given another role later.
        if (!grants.empty()) client_->query("GRANT " + grants + " TO " + SQL::ident(name), 0);
        return name;
    }
    std::string t(const std::string& name) const { return SQL::qualified(schema_, name); }

    test::MariaDB db_{GetParam()};
    std::shared_ptr<MySQLClient> client_;
    std::string schema_;
    std::vector<std::string> users_, roles_;
};

// Tests of the server with performance_schema on only, and of the one with it off only.
class MetricsWithDigests : public MetricsServer {};
class MetricsWithoutPerformanceSchema : public MetricsServer {};

TEST_P(MetricsServer, LongRunningStatementOfAnotherSession) {
    const std::string comment(300, 'c');
    // The text is 322 characters long: 19 before the comment's filler, 300 of filler and 3 to
    // close it. That is more than the 300 the process list query keeps, so the listed text must
    // end inside the filler, after 281 of its characters.
    const std::string sql = "SELECT SLEEP(4) /* " + comment + " */";
    auto other = connect(db_.adminUser, db_.adminPassword);
    std::thread sleeper([&] { other->query(sql, 10); });
    // Wait for it to have run a full second (bounded), then read it like the dashboard does.
    std::vector<QueryResult::Cells> rows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string otherID = std::to_string(other->connectionID().value());
    bool found = false;
    // With a minimum of 1 the statement shows up only after a full second and is gone after four,
    // so the poll has about three seconds in which to catch it.
    while (!found && std::chrono::steady_clock::now() < deadline) {
        rows = ServerMetrics::longRunning(*client_, 1);
        for (const auto& r : rows) found = found || r.at(0) == otherID;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Read while the other statement may still be running, and with a minimum of 0, so that our
    // own session, busy with this very query, would qualify if it were not excluded by its id.
    const auto all = ServerMetrics::longRunning(*client_, 0);
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that was not joined terminates the process.
    sleeper.join();
    ASSERT_TRUE(found);
    for (const auto& r : rows) {
        // The columns are ID, USER, DB, TIME, STATE and the shortened text, so index 3 below is
        // the running time in seconds and index 5 the statement.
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

TEST_P(MetricsServer, TableSizesLargestFirst) {
    client_->query("CREATE TABLE " + t("small") + " (v INT)", 0);
    client_->query("CREATE TABLE " + t("big") + " (v INT, w VARCHAR(200), KEY(w))", 0);
    // information_schema gives a system-versioned table a type of its own instead of BASE TABLE,
    // so a filter on base tables alone would lose it.
    client_->query("CREATE TABLE " + t("versioned") + " (v INT, w VARCHAR(200)) WITH SYSTEM VERSIONING", 0);
    client_->query("CREATE TABLE " + t("empty") + " (v INT)", 0);
    // A view stores no data and must not turn up in the list.
    client_->query("CREATE VIEW " + t("view") + " AS SELECT 1 AS one", 0);
    // The seq_1_to_N tables of the Sequence engine yield N rows without storing them. The row
    // counts keep the sizes well apart: about 4.5 million characters of text plus an index in
    // "big", 450,000 in "versioned", and 5,000 integers in "small".
    client_->query("INSERT INTO " + t("small") + " SELECT seq FROM seq_1_to_5000", 0);
    client_->query("INSERT INTO " + t("big") + " SELECT seq, REPEAT('x', 150) FROM seq_1_to_30000", 0);
    client_->query("INSERT INTO " + t("versioned") + " SELECT seq, REPEAT('y', 150) FROM seq_1_to_3000", 0);
    // The sizes come from the storage engine's statistics, which may still describe the tables
    // before the inserts. ANALYZE TABLE refreshes them, so the expected order can be relied on.
    client_->query(
        "ANALYZE TABLE " + t("small") + ", " + t("big") + ", " + t("versioned") + ", " + t("empty"), 100);

    // The limit is far above the number of tables to expect, so the small ones of this test are
    // not pushed off the list by those of other databases.
    const auto sizes = ServerMetrics::largestTables(*client_, 50000);
    std::vector<std::string> ours;
    // Starts at the largest value so that the first table passes. Equal sizes in a row are
    // accepted too.
    std::int64_t previous = INT64_MAX;
    for (const auto& s : sizes) {
        EXPECT_LE(s.totalBytes(), previous);
        previous = s.totalBytes();
        if (s.schema == schema_) ours.push_back(s.name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"big", "versioned", "small", "empty"}));
    for (const auto& s : sizes)
        if (s.id() == schema_ + ".big") {
            // InnoDB only estimates row counts, so the check stays well below the 30,000 rows
            // inserted. The index bytes come from the key on `w`.
            EXPECT_GT(s.rows, 20000);
            EXPECT_GT(s.indexBytes, 0);
        }
    EXPECT_THROW(ServerMetrics::largestTables(*plain(), 10), QuarnError);
}

TEST_P(MetricsWithDigests, DigestsStatusAndReplication) {
    // Earlier runs fill the digest table; start from an empty one so ours is among the listed.
    client_->query("TRUNCATE TABLE performance_schema.events_statements_summary_by_digest", 0);
    client_->query("CREATE TABLE " + t("digested") + " (v INT)", 0);
    // The three statements differ only in their literal. A digest replaces literals with a
    // placeholder, so they must be counted together as one entry with a count of at least 3.
    for (int i = 0; i < 3; ++i)
        client_->query("SELECT COUNT(*) FROM " + t("digested") + " WHERE v > " + std::to_string(i), 10);
    const auto top = ServerMetrics::topQueries(*client_, 1000);
    ASSERT_TRUE(top) << "performance_schema is on";
    // Points into `top`, which therefore has to stay alive and unchanged. The CREATE TABLE above
    // has the same table name in its digest, hence the extra check for SELECT.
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
    // The consumer setting applies to the whole server, not to this session. An exception is held
    // back here so that the setting is switched on again before anything is checked.
    std::optional<std::vector<TopQuery>> off;
    try {
        off = ServerMetrics::topQueries(*client_, 10);
    } catch (...) {
    }
    client_->query(
        "UPDATE performance_schema.setup_consumers SET ENABLED = 'YES' WHERE NAME = 'statements_digest'", 0);
    EXPECT_FALSE(off);

    // The statement between the two samples makes sure the question counter rises, so the rate
    // computed from them is above zero.
    const StatusSample a = ServerMetrics::sample(*client_);
    client_->query("SELECT 1", 1);
    const StatusSample b = ServerMetrics::sample(*client_);
    // The lookup operator ignores case while the map beneath it does not, so "Uptime" is found
    // here and missing from `values` in the next check.
    EXPECT_GT(a["Uptime"], 0);
    EXPECT_FALSE(a.values.count("Uptime")) << "names are stored lower-cased";
    const ServerRates r = ServerMetrics::rates(a, b);
    EXPECT_GT(r.queriesPerSecond, 0);
    EXPECT_GE(r.threadsConnected, 1);
    ASSERT_TRUE(r.bufferPoolHitRate);
    EXPECT_LE(*r.bufferPoolHitRate, 1);

    // Two outcomes that must not be confused: no value when the server answers that it replicates
    // nothing, and an exception when the account may not ask.
    EXPECT_FALSE(ServerMetrics::replication(*client_)) << "a standalone server is no replica";
    EXPECT_THROW(ServerMetrics::replication(*plain()), std::exception);
}

TEST_P(MetricsWithoutPerformanceSchema, DigestsAbsentEverythingElseAsUsual) {
    // Confirms that the server really runs without performance_schema, since otherwise the missing
    // digest list below would prove nothing.
    EXPECT_EQ(client_->strings("SELECT @@GLOBAL.performance_schema"), (Rows{{"0"}}));
    client_->query("CREATE TABLE " + t("digested") + " (v INT)", 0);
    for (int i = 0; i < 3; ++i)
        client_->query("SELECT COUNT(*) FROM " + t("digested") + " WHERE v > " + std::to_string(i), 10);
    EXPECT_EQ(ServerMetrics::topQueries(*client_, 1000), std::nullopt) << "no digest list, not an empty one";

    const StatusSample a = ServerMetrics::sample(*client_);
    client_->query("SELECT 1", 1);
    const StatusSample b = ServerMetrics::sample(*client_);
    EXPECT_GT(a["Uptime"], 0);
    // Status counters are kept independently of performance_schema, so the statement between the
    // samples still moves this one.
    EXPECT_GT(b["Questions"], a["Questions"]);
    const ServerRates r = ServerMetrics::rates(a, b);
    EXPECT_GT(r.queriesPerSecond, 0);
    EXPECT_GE(r.threadsConnected, 1);
    ASSERT_TRUE(r.bufferPoolHitRate);
    EXPECT_LE(*r.bufferPoolHitRate, 1);
    EXPECT_EQ(ServerMetrics::replication(*client_), std::nullopt) << "a standalone server is no replica";
}

TEST_P(MetricsWithDigests, ProcessHeldThroughRoles) {
    const std::string inner = role("PROCESS ON *.*");
    const std::string outer = role("");
    // `outer` has no privilege of its own and reaches PROCESS only through `inner`, so looking at
    // the direct grants of the default role would miss it.
    client_->query("GRANT " + SQL::ident(inner) + " TO " + SQL::ident(outer), 0);
    struct Case {
        const char* name;
        std::string grant;       // what the account is given
        std::string setDefault;  // its default role, when any
        bool sees;               // whether the server shows it other sessions
    } cases[] = {
        {"PROCESS from the default role", SQL::ident(inner), SQL::ident(inner), true},
        {"PROCESS from a role inside the default role", SQL::ident(outer), SQL::ident(outer), true},
        {"PROCESS held directly", "PROCESS ON *.*", "", true},
        {"the role granted but not enabled", SQL::ident(inner), "", false},
        {"no PROCESS at all", "", "", false},
    };
    // One sleeping statement serves all the cases, so it has to outlast them. `client_` ends it
    // when the test is left.
    Sleeper other(db_, *client_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Account a = account();
        if (!c.grant.empty()) client_->query("GRANT " + c.grant + " TO " + a.sql(), 0);
        if (!c.setDefault.empty()) client_->query("SET DEFAULT ROLE " + c.setDefault + " FOR " + a.sql(), 0);
        // The login comes after the grants because MariaDB enables an account's default role when
        // a session connects. A role that is granted but not the default stays off, which is what
        // the fourth case relies on.
        auto session = login(a);
        // What the server itself lets this session see.
        const auto own = session->strings("SELECT ID FROM information_schema.PROCESSLIST");
        // Checks the setup against the server's own answer first, so that a later failure points
        // to ServerMetrics and not to the grants.
        ASSERT_EQ(listsSession(own, other.id), c.sees);
        if (c.sees) {
            // The process list above also shows idle sessions, whereas longRunning leaves them
            // out. The wait covers the moment before the sleeping thread has sent its statement.
            const auto rows = waitFor<Rows>([&] { return ServerMetrics::longRunning(*session, 0); },
                                            [&](const Rows& r) { return listsSession(r, other.id); });
            ASSERT_TRUE(listsSession(rows, other.id));
            for (const auto& r : rows) {
                if (r.at(0) == other.id) {
                    EXPECT_EQ(r.at(1), db_.adminUser);
                }
            }
        } else {
            // Without PROCESS the server does not fail but returns only the account's own threads,
            // which would look like a quiet server. An error is therefore required instead of a
            // short list.
            try {
                ServerMetrics::longRunning(*session, 0);
                ADD_FAILURE() << "no error";
            } catch (const QuarnError& e) {
                EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
                EXPECT_STREQ(e.what(),
                             "Seeing other sessions' statements needs the PROCESS privilege, which this "
                             "account lacks.");
            }
        }
        // Uses the session that has just succeeded, so an answer remembered from before the role
        // was switched off would be caught.
        if (!c.setDefault.empty()) {
            // The role switched off in the session: the server hides the others again.
            session->query("SET ROLE NONE", 0);
            EXPECT_FALSE(
                listsSession(session->strings("SELECT ID FROM information_schema.PROCESSLIST"), other.id));
            EXPECT_THROW(ServerMetrics::longRunning(*session, 0), QuarnError);
        }
    }
}

// Test names say which server ran them.
std::string serverName(const ::testing::TestParamInfo<const char*>& info) {
    // googletest appends this to the test name, as in
    // Servers/MetricsServer.TableSizesLargestFirst/main, so it has to differ between the servers
    // of one suite.
    return std::string(info.param) == "QUARN_TEST_MYSQL" ? "main" : "nops";
}
// A test belongs to the fixture named in its TEST_P, so the two derived fixtures run only their
// own tests and not those of MetricsServer again.
INSTANTIATE_TEST_SUITE_P(Servers, MetricsServer,
                         ::testing::Values("QUARN_TEST_MYSQL", "QUARN_TEST_MYSQL_NOPS"), serverName);
INSTANTIATE_TEST_SUITE_P(Servers, MetricsWithDigests, ::testing::Values("QUARN_TEST_MYSQL"), serverName);
INSTANTIATE_TEST_SUITE_P(Servers, MetricsWithoutPerformanceSchema, ::testing::Values("QUARN_TEST_MYSQL_NOPS"),
                         serverName);

// A replica of its own source over loopback (mariadb_primary.sh and mariadb_replica.sh). Tests stop
// and break the link; TearDown puts the source settings back and starts the replica again.
class ReplicaMetrics : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PRIMARY_PORT");
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_REPLICA_PORT");
        replUser_ = test::env("QUARN_TEST_MYSQL_PRIMARY_REPL_USER").value_or("");
        replPassword_ = test::env("QUARN_TEST_MYSQL_PRIMARY_REPL_PASSWORD").value_or("");
        primary_ = connectTo(source_, source_.adminUser, source_.adminPassword);
        // Connected last: a replica session that exists implies a source session too, and TearDown
        // relies on this by testing `replica_` alone.
        replica_ = connectTo(replica_db_, replica_db_.adminUser, replica_db_.adminPassword);
    }
    void TearDown() override {
        if (!replica_) return;
        // The server rejects CHANGE MASTER while the replication threads run, so the link is
        // stopped first, even when a test has already done so.
        replica_->query("STOP SLAVE", 0);
        replica_->query(
            "CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = " + std::to_string(source_.port) +
                ", MASTER_USER = " + SQL::literal(replUser_) +
                ", MASTER_PASSWORD = " + SQL::literal(replPassword_) + ", MASTER_USE_GTID = slave_pos",
            0);
        replica_->query("START SLAVE", 0);
        // START SLAVE returns before the I/O thread has logged in, so the state has to be polled.
        const auto s = status([](const Status& s) { return running(s); });
        EXPECT_TRUE(running(s)) << "the replica runs again";
        // Dropped on the source once the link is up, so that the drop is replicated and removes
        // the database from the replica as well.
        if (!probe_.empty()) primary_->query("DROP DATABASE IF EXISTS " + SQL::ident(probe_), 0);
    }
    using Status = std::map<std::string, std::string>;
    static bool running(const Status& s) {
        // A missing field reads as empty and so counts as not running. The same goes for the I/O
        // thread's "Connecting", as only "Yes" is accepted for both threads.
        auto at = [&](const char* k) { return s.count(k) ? s.at(k) : ""; };
        return at("Slave_IO_Running") == "Yes" && at("Slave_SQL_Running") == "Yes";
    }
    // The replica's row once `done` holds for it (bounded).
    Status status(const std::function<bool(const Status&)>& done) {
        // A server without a replica row yields an empty map here, so `done` has to check that a
        // field exists before it reads it.
        return waitFor<Status>([&] { return ServerMetrics::replication(*replica_).value_or(Status{}); },
                               done);
    }
    // A write on the source, applied on the replica; the source's GTID position after it.
    std::string replicateAWrite() {
        // The name is stored before the database is created, so that TearDown also cleans up after
        // a write that failed halfway.
        probe_ = "quarn_repl_" + UUID::random().lowercased().substr(0, 8);
        primary_->query("CREATE DATABASE " + SQL::ident(probe_), 0);
        primary_->query("CREATE TABLE " + SQL::qualified(probe_, "t") + " (v INT PRIMARY KEY)", 0);
        primary_->query("INSERT INTO " + SQL::qualified(probe_, "t") + " VALUES (7)", 0);
        const std::string pos = primary_->strings("SELECT @@GLOBAL.gtid_binlog_pos").at(0).at(0).value();
        // MASTER_GTID_WAIT returns 0 once the replica has applied everything up to the position
        // and -1 when the 30 seconds run out. This is an EXPECT because googletest's ASSERT cannot
        // be used in a function that returns a value.
        EXPECT_EQ(replica_->strings("SELECT MASTER_GTID_WAIT(" + SQL::literal(pos) + ", 30)"), (Rows{{"0"}}));
        return pos;
    }
    // Each of `expected`'s fields is in the row with that value.
    static void expectFields(const Status& row, const Status& expected) {
        for (const auto& [key, value] : expected) {
            // A failed ASSERT leaves only this helper, and the calling test goes on. Fields of the
            // row that are not expected are ignored.
            ASSERT_TRUE(row.count(key)) << key;
            EXPECT_EQ(row.at(key), value) << key;
        }
    }
    // The ids of the replication threads a server shows in its process list.
    static std::set<std::string> replicationThreads(MySQLClient& client) {
        std::set<std::string> out;
        // These are the commands that the longRunning query leaves out, selected here on purpose
        // to learn which ids must be absent from its result.
        for (const auto& r : client.strings(
                 "SELECT ID FROM information_schema.PROCESSLIST WHERE COMMAND IN ('Slave_IO', 'Slave_SQL', "
                 "'Slave_worker', 'Binlog Dump', 'Binlog Dump GTID')"))
            out.insert(r.at(0).value());
        return out;
    }

    test::MariaDB source_{"QUARN_TEST_MYSQL_PRIMARY"};
    test::MariaDB replica_db_{"QUARN_TEST_MYSQL_REPLICA"};
    std::shared_ptr<MySQLClient> primary_, replica_;
    std::string replUser_, replPassword_, probe_;
};

TEST_F(ReplicaMetrics, RunningReplicaAndItsSource) {
    const std::string pos = replicateAWrite();
    EXPECT_EQ(replica_->strings("SELECT v FROM " + SQL::qualified(probe_, "t")), (Rows{{"7"}}));
    // The applied write alone is not enough: the lag and the SQL thread's state may settle a
    // moment later. If they never do, the last row is returned and the field checks below show
    // what differs.
    const Status s = status([](const Status& s) {
        return s.count("Seconds_Behind_Master") && s.at("Seconds_Behind_Master") == "0" &&
               s.at("Slave_SQL_Running_State") == "Slave has read all relay log; waiting for more updates";
    });
    // NULL fields are expected as empty strings. `Gtid_IO_Pos` can equal `pos` only as long as
    // nothing else is written to the source in the meantime.
    const Status expected = {
        {"Slave_IO_Running", "Yes"},
        {"Slave_SQL_Running", "Yes"},
        {"Slave_IO_State", "Waiting for master to send event"},
        {"Slave_SQL_Running_State", "Slave has read all relay log; waiting for more updates"},
        {"Seconds_Behind_Master", "0"},
        {"Master_Host", "127.0.0.1"},
        {"Master_Port", std::to_string(source_.port)},
        {"Master_User", replUser_},
        {"Master_Server_Id", "1"},
        {"Using_Gtid", "Slave_Pos"},
        {"Gtid_IO_Pos", pos},
        {"Last_IO_Errno", "0"},
        {"Last_IO_Error", ""},
        {"Last_SQL_Errno", "0"},
        {"Last_SQL_Error", ""},
        {"SQL_Remaining_Delay", ""},  // NULL
    };
    expectFields(s, expected);
    EXPECT_EQ(ServerMetrics::replication(*primary_), std::nullopt) << "the source is no replica";

    // Replication threads run for as long as the link lives, yet are never long-running statements.
    const auto replicaThreads = replicationThreads(*replica_);
    const auto sourceThreads = replicationThreads(*primary_);
    EXPECT_EQ(replicaThreads.size(), 2u) << "the I/O and SQL threads";
    EXPECT_EQ(sourceThreads.size(), 1u) << "the replica's binlog dump";
    // Holds references only, to fixture members and to the two sets above, all of which outlive
    // the loop.
    struct Server {
        const test::MariaDB& db;
        MySQLClient& client;
        const std::set<std::string>& threads;
    } servers[] = {{replica_db_, *replica_, replicaThreads}, {source_, *primary_, sourceThreads}};
    for (const auto& server : servers) {
        // A new sleeper for each server, killed at the end of the round through the same client
        // that reads the list.
        Sleeper other(server.db, server.client);
        // A minimum of 0 excludes nothing by its age, so the replication threads can be missing
        // only because of what they are. Waiting for the ordinary statement shows that the list
        // was not simply empty.
        const auto rows = waitFor<Rows>([&] { return ServerMetrics::longRunning(server.client, 0); },
                                        [&](const Rows& r) { return listsSession(r, other.id); });
        EXPECT_TRUE(listsSession(rows, other.id)) << "an ordinary statement is listed";
        for (const auto& id : server.threads)
            EXPECT_FALSE(listsSession(rows, id)) << "replication thread " << id;
    }
}

TEST_F(ReplicaMetrics, StoppedAndBrokenLink) {
    replica_->query("STOP SLAVE", 0);
    // STOP SLAVE returns once both threads have ended, so a single read is enough. A stopped
    // replica must still give a row: it keeps its source settings and is not the same as a
    // standalone server.
    const Status stopped = ServerMetrics::replication(*replica_).value_or(Status{});
    const Status whenStopped = {
        {"Slave_IO_Running", "No"},    {"Slave_SQL_Running", "No"},
        {"Slave_IO_State", ""},        {"Slave_SQL_Running_State", ""},
        {"Seconds_Behind_Master", ""},  // NULL
        {"Master_Host", "127.0.0.1"},  {"Master_Port", std::to_string(source_.port)},
        {"Last_IO_Errno", "0"},        {"Last_SQL_Errno", "0"},
    };
    expectFields(stopped, whenStopped);

    // The source refuses the replica's login.
    replica_->query("CHANGE MASTER TO MASTER_PASSWORD = 'quarn-wrong-password'", 0);
    // Only the password was changed, and this statement succeeds even so. The login happens later
    // in the I/O thread, so the failure appears in the replica's row and has to be waited for.
    replica_->query("START SLAVE", 0);
    const Status broken =
        status([](const Status& s) { return s.count("Last_IO_Errno") && s.at("Last_IO_Errno") != "0"; });
    // The I/O thread keeps retrying and so reports "Connecting" instead of "No", while the SQL
    // thread runs on unaffected. 1045 is the server's access denied error.
    const Status whenBroken = {
        {"Slave_IO_Running", "Connecting"},
        {"Slave_SQL_Running", "Yes"},
        {"Slave_IO_State", "Connecting to master"},
        {"Seconds_Behind_Master", ""},
        {"Last_IO_Errno", "1045"},
        {"Last_IO_Error",
         "error connecting to master '" + replUser_ + "@127.0.0.1:" + std::to_string(source_.port) +
             "' - retry-time: 60  maximum-retries: 100000  message: Access denied for user '" + replUser_ +
             "'@'127.0.0.1' (using password: YES)"},
        {"Last_SQL_Errno", "0"},
    };
    expectFields(broken, whenBroken);
}

}  // namespace
}  // namespace quarn
