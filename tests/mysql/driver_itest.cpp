// The protocol driver against the harness's MariaDB server. Tables and routines are made once and
// emptied, never dropped: other tests dump the whole server meanwhile.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/mysql/connection.h"
#include "support/loopback_listener.h"
#include "support/mariadb.h"
#include "support/trust_roots.h"

namespace quarn::mysql {
namespace {

using quarn::test::MariaDB;

using quarn::test::TrustRoots;

// Tests share the server but open their own connections, mostly through open() or admin(). What
// they create stays on the server, so a test that counts rows has to empty its table first.
class MariaDBDriver : public ::testing::Test {
  protected:
    void SetUp() override { QUARN_REQUIRE_MARIADB(); }
    // A missing password and an empty one are passed on as different values. An empty database
    // name means the harness's database, so a caller can't ask for a login without one.
    std::unique_ptr<Connection> open(const std::string& user, std::optional<std::string> password,
                                     std::optional<TLSOptions> tls = std::nullopt,
                                     const std::string& database = "") {
        ConnectOptions o;
        o.user = user;
        o.password = std::move(password);
        o.tls = std::move(tls);
        o.database = database.empty() ? db.database : database;
        o.connectTimeout = std::chrono::seconds(10);
        return Connection::connect(resolve(db.host, db.port), o);
    }
    std::unique_ptr<Connection> admin() { return open(db.adminUser, db.adminPassword); }
    static std::string one(Connection& c, const std::string& sql) {
        auto rows = c.queryAll(sql);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? std::string("<none>") : *rows[0][0];
    }
    MariaDB db;
};

TEST_F(MariaDBDriver, TLSModes) {
    struct Case {
        const char* name;
        std::optional<TLSOptions> tls;
        std::string roots;  // the trust-root file for the case; empty for the system's
        bool ok;
        bool encrypted;
    } cases[] = {
        {"no TLS although the server offers it", std::nullopt, "", true, false},
        {"encrypted without verification accepts the test certificate", TLSOptions{false, "localhost", {}},
         "", true, true},
        {"verification refuses an unknown CA", TLSOptions{true, "localhost", {}}, "", false, false},
        {"verification with the test CA as a root", TLSOptions{true, "localhost", {}}, db.ca, true, true},
        {"verification refuses a wrong host name", TLSOptions{true, "db.invalid", {}}, db.ca, false, false},
        {"verification of an IP literal against the certificate", TLSOptions{true, {}, "127.0.0.1"}, db.ca,
         true, true},
        {"verification refuses an IP the certificate does not name", TLSOptions{true, {}, "127.0.0.2"}, db.ca,
         false, false},
    };
    for (const auto& c : cases) {
        // Set up before the connection is opened and kept until the end of the iteration, so that
        // the handshake sees these roots. Without a file for the case, the path names nothing and
        // the test CA stays unknown.
        TrustRoots roots(c.roots.empty() ? "/nonexistent" : c.roots);
        try {
            auto conn = open(db.user, db.password, c.tls);
            EXPECT_TRUE(c.ok) << c.name << ": connected";
            EXPECT_EQ(conn->isTLS(), c.encrypted) << c.name;
            std::string cipher =
                conn->queryAll("SHOW SESSION STATUS LIKE 'Ssl_cipher'").at(0).at(1).value_or("");
            // Encryption is confirmed from both ends: the driver's own flag and capability bit,
            // and the cipher the server reports for this session, which is empty on a plain
            // connection. SHOW STATUS returns name and value, hence column 1.
            EXPECT_EQ(!cipher.empty(), c.encrypted) << c.name << ": " << cipher;
            EXPECT_EQ(bool(conn->capabilities() & cap::ssl), c.encrypted) << c.name;
        } catch (const Error& e) {
            EXPECT_FALSE(c.ok) << c.name << ": " << e.what();
            // A refused certificate must be reported as a TLS error, so that it can be told from a
            // wrong password or a lost connection.
            EXPECT_EQ(e.kind(), Error::Kind::tls) << c.name << ": " << e.what();
        }
    }
}

TEST_F(MariaDBDriver, Logins) {
    struct Case {
        const char* name;
        std::string user;
        std::optional<std::string> password;
        std::string database;
        bool tls;
        int code;  // 0: logs in
    } cases[] = {
        {"native password", db.user, db.password, "", false, 0},
        {"wrong password", db.user, "not-the-password", "", false, 1045},
        {"no password for a user that has one", db.user, std::nullopt, "", false, 1045},
        {"empty password", db.emptyUser, std::nullopt, "", false, 0},
        {"empty text is the empty password", db.emptyUser, std::string(), "", false, 0},
        {"password for a user without one", db.emptyUser, "x", "", false, 1045},
        {"missing database", db.adminUser, db.adminPassword, "no_such_db", false, 1049},
        {"REQUIRE SSL user over plain TCP", db.tlsUser, db.tlsPassword, "", false, 1045},
        {"REQUIRE SSL user over TLS", db.tlsUser, db.tlsPassword, "", true, 0},
    };
    for (const auto& c : cases) {
        std::optional<TLSOptions> tls;
        if (c.tls) tls = TLSOptions{false, "localhost", {}};
        try {
            auto conn = open(c.user, c.password, tls, c.database);
            EXPECT_EQ(c.code, 0) << c.name << ": logged in";
            // CURRENT_USER() gives the account the server matched, as user@host; the part before
            // the @ is compared with the name used to log in.
            EXPECT_EQ(one(*conn, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), c.user) << c.name;
            EXPECT_EQ(conn->authPath(), "native") << c.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::server) << c.name << ": " << e.what();
            // A case that should log in has code 0, so an error from the server fails here. The
            // code must also appear in the message text.
            EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.code)), std::string::npos) << c.name;
        }
    }
}

TEST_F(MariaDBDriver, ColumnDefinitionsAndValues) {
    auto c = admin();
    c->query(
        "CREATE TABLE IF NOT EXISTS drv_cols (id INT PRIMARY KEY, name VARCHAR(20), data VARBINARY(10))");
    // Rows left by an earlier run would collide with the primary keys 1 and 2 inserted next.
    c->query("DELETE FROM drv_cols");
    QueryOutcome ins = c->query("INSERT INTO drv_cols VALUES (1, 'a', NULL), (2, NULL, X'00FF10')");
    EXPECT_FALSE(ins.hadResultSet);
    EXPECT_EQ(ins.affectedRows, 2u);
    std::vector<ColumnDefinition> cols;
    std::vector<std::vector<std::optional<std::string>>> rows;
    QueryOutcome out =
        c->query("SELECT t.id AS ident, t.name, t.data, 1 + 1 AS two FROM drv_cols AS t ORDER BY id",
                 [&](const Row& r) {
                     // The definitions are taken once, from the first row. Values are copied into
                     // strings because they are examined after the query has returned, and NULL
                     // stays an empty optional, distinct from empty text.
                     if (cols.empty()) cols = r.columns;
                     auto& row = rows.emplace_back();
                     for (auto v : r.values)
                         row.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
                 });
    EXPECT_TRUE(out.hadResultSet);
    EXPECT_EQ(out.rowCount, 2u);
    ASSERT_EQ(cols.size(), 4u);
    // Aliases and origins are reported separately: ident and t are the names in the query, id and
    // drv_cols those in the schema. The computed column two has no table of origin, so its
    // orgTable is empty.
    EXPECT_EQ(cols[0].name, "ident");
    EXPECT_EQ(cols[0].orgName, "id");
    EXPECT_EQ(cols[0].orgTable, "drv_cols");
    EXPECT_EQ(cols[0].table, "t");
    EXPECT_EQ(cols[0].schema, db.database);
    EXPECT_TRUE(cols[0].flags & primaryKeyFlag);
    EXPECT_FALSE(cols[1].flags & primaryKeyFlag);
    EXPECT_EQ(cols[3].orgTable, "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_FALSE(rows[0][2].has_value());
    EXPECT_FALSE(rows[1][1].has_value());
    // The length is needed because the literal starts with a zero byte; without it the expected
    // string would be empty.
    EXPECT_EQ(rows[1][2], std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(rows[0][3], "2");

    // A zero-row result still reports its result set; errors leave the session usable.
    EXPECT_TRUE(c->query("SELECT id FROM drv_cols WHERE id < 0").hadResultSet);
    EXPECT_THROW(c->query("SELECT * FROM no_such_table"), Error);
    EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM drv_cols"), "2");
}

TEST_F(MariaDBDriver, RowLargerThanOnePacket) {
    auto c = admin();
    std::size_t size = 0;
    // A packet of this protocol carries at most 16,777,215 bytes, so the text runs at least
    // 222,785 bytes into a second one and the driver has to join them. REPEAT gives NULL beyond
    // the server's max_allowed_packet, so that limit must be above 17,000,000 for the value to be
    // there.
    c->query("SELECT REPEAT('x', 17000000)", [&](const Row& r) { size = r.values[0]->size(); });
    EXPECT_EQ(size, 17000000u);
    // A small query afterwards shows that the driver consumed the large row exactly and is still
    // in step with the server.
    EXPECT_EQ(one(*c, "SELECT 7"), "7");
}

// The server refuses a result set from a CALL when the client has not announced support for
// multiple results. The refusal must arrive as an ordinary server error, after which the session
// still answers.
TEST_F(MariaDBDriver, CallReturningRowsIsRefusedWithoutMultiResults) {
    auto c = admin();
    c->query("CREATE PROCEDURE IF NOT EXISTS drv_rows() SELECT 1 AS a");
    try {
        c->query("CALL drv_rows()");
        FAIL() << "the CALL returned";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 1312) << e.what();
        EXPECT_NE(std::string(e.what()).find("can't return a result set in the given context"),
                  std::string::npos);
    }
    EXPECT_EQ(one(*c, "SELECT 1"), "1");
}

TEST_F(MariaDBDriver, KillQueryFromASecondConnection) {
    auto c = admin();
    // Read before the thread starts, because the main thread then keeps this connection busy; the
    // killer works through connections of its own.
    std::string id = one(*c, "SELECT CONNECTION_ID()");
    std::thread killer([&] {
        // Once the server shows the statement running, so the KILL can't come before it.
        auto watcher = admin();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The pattern is anchored at the start, and the watcher looks for the id of the other
        // session, so it can't count its own statement. After 10 seconds the wait ends and the
        // KILL is sent anyway.
        while (one(*watcher, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                                 " AND INFO LIKE 'SELECT SLEEP(0.1)%'") != "1" &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        admin()->query("KILL QUERY " + id);
    });
    auto start = std::chrono::steady_clock::now();
    try {
        // 200 rows at 0.1 seconds each take about 20 seconds, so a statement that ran to its end
        // would also break the 10 second bound below.
        c->query("SELECT SLEEP(0.1) FROM seq_1_to_200", [](const Row&) {});
        // This records the failure and goes on. FAIL() would return from the test with the thread
        // still joinable, and destroying such a thread ends the whole process.
        ADD_FAILURE() << "the statement ran to its end";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 1317) << e.what();
    }
    // Joined before the connection is used again, so that no late KILL can hit the next statement.
    // KILL QUERY ends just the statement, and the session must still answer.
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(one(*c, "SELECT 1"), "1");
}

TEST_F(MariaDBDriver, ClosingAndALostConnection) {
    auto c = admin();
    EXPECT_TRUE(c->isOpen());
    c->close();
    EXPECT_FALSE(c->isOpen());
    // A second close must be harmless, while a query after it must throw.
    c->close();
    EXPECT_THROW(c->query("SELECT 1"), Error);

    auto victim = admin();
    std::string id = one(*victim, "SELECT CONNECTION_ID()");
    admin()->query("KILL CONNECTION " + id);
    // The server ends the session in its own time, so this polls for up to 50 times 20 ms, one
    // second. No query is sent meanwhile: isOpen() has to notice the loss by itself.
    for (int i = 0; i < 50 && victim->isOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(victim->isOpen());
    try {
        victim->query("SELECT 1");
        FAIL() << "query on a killed connection";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::closed) << e.what();
    }
}

TEST_F(MariaDBDriver, EveryTCPConnectionProbesAnIdlePeer) {
    auto c = admin();
    // This process's sockets to the server are the connection's: ask the kernel what they keep alive.
    int found = 0;
    // Goes through all descriptors of the process. getpeername fails for plain files and
    // unconnected sockets, and the family and port checks then leave the IPv4 connections to the
    // server.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET)
            continue;
        // The port is stored in network byte order and has to be converted before it is compared.
        if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != db.port) continue;
        auto option = [&](int level, int name) {
            // Starts at -1, so that a failed getsockopt doesn't leave a value that looks like a
            // real setting.
            int value = -1;
            socklen_t size = sizeof value;
            EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
            return value;
        };
        ++found;
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        // Linux gives the idle time and the interval in whole seconds, so the constants' counts
        // are compared in that unit.
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), keepaliveIdle.count());
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), keepaliveInterval.count());
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), keepaliveProbes);
    }
    // Zero would mean that the loop checked nothing. More than one would mean that another
    // connection of this process to the server is still open.
    EXPECT_EQ(found, 1) << "sockets to the server";
    EXPECT_EQ(one(*c, "SELECT 1"), "1");
}

TEST_F(MariaDBDriver, ConnectTimesOutOnASilentPeer) {
    test::LoopbackListener silent;
    ConnectOptions o;
    o.user = "u";
    // The server speaks first in this protocol, so a peer that sends nothing leaves the client
    // waiting for the greeting. The limit has to cover that wait as well as the TCP connect.
    o.connectTimeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    try {
        Connection::connect(resolve("127.0.0.1", silent.port), o);
        ADD_FAILURE() << "connected to a silent peer";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::timeout) << e.what();
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:"), std::string::npos) << e.what();
    }
    // Ten times the limit leaves room for a slow machine, yet still catches a timeout that isn't
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    try {
        // The .invalid domain is reserved and has no hosts, so the lookup must fail. The error has
        // to name the host that was asked for.
        resolve("no-such-host.invalid", 3306);
        ADD_FAILURE() << "resolved an invalid name";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-host.invalid"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn::mysql
