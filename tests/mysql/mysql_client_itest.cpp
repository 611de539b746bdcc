// MySQL sessions against the harness's MariaDB server: opening with each TLS mode and credential
// source, statements with their limits, cells, counts and log entries, transactions, and stopping.
// Tables, routines and databases are made once and emptied, never dropped: other tests dump the
// whole server meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/mysql/mysql_client.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/sql/query_log.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "platform/mysql/protocol.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"
#include "support/trust_roots.h"

namespace quarn {
namespace {

using quarn::test::MariaDB;

using quarn::test::TrustRoots;

// `db` is rebuilt for each test, while `home` and the shared QueryLog outlive a single test. Tests
// therefore never count the whole log. They pick their entries by profile id through logOf(),
// which works because each profile taken from `db` counts as a connection of its own. Exact sizes
// such as 4 entries hold only while no other session in the test uses the same profile object.
class Session : public ::testing::Test {
  protected:
    // The query log's journal goes to a data folder of the test's own.
    static void SetUpTestSuite() { home = std::make_unique<quarn::test::ScopedDataFolder>(); }
    // Reset here because a static inline member would otherwise live until the program exits, past
    // the suite it serves.
    static void TearDownTestSuite() { home.reset(); }
    void SetUp() override { QUARN_REQUIRE_MARIADB(); }

    // Takes a new profile on each call, so statements run through it do not appear in logOf() of
    // the profile a test is watching. Setup and side checks go through this session where the test
    // counts entries.
    std::shared_ptr<MySQLClient> admin() {
        return MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
    }

    // Returns a copy of the matching entries in the log's own order. It does not follow later
    // statements, so call it again after each step that should have logged something.
    static std::vector<QueryLogEntry> logOf(const ConnectionProfile& p) {
        std::vector<QueryLogEntry> out;
        for (auto& e : QueryLog::shared().entries())
            if (e.connectionID == p.id) out.push_back(e);
        return out;
    }
    // Waits (at most 10 s) until the server shows session `id` running a statement that begins
    // with `start`, watching from a session of another profile so the watched one's log stays its own.
    void waitUntilRunning(std::int64_t id, const std::string& start) {
        // `start` is placed inside a quoted LIKE pattern: it must hold no quote, and a `%` or `_`
        // in it would match as a wildcard. "SELECT SLEEP(0.1)" has neither.
        auto watcher = admin();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::string sql =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id) +
            " AND INFO LIKE '" + start + "%'";
        // COUNT(*) gives one row, "0" until the statement is seen and "1" then, since a session id
        // is unique. On a timeout ASSERT_LT leaves only this function, which is why it returns
        // void, and the caller carries on.
        while (one(*watcher, sql) != "1") {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "session " << id << " never ran " << start;
            std::this_thread::yield();
        }
    }
    static std::string one(MySQLClient& c, const std::string& sql) {
        auto rows = c.strings(sql);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? "<none>" : *rows[0][0];
    }

    MariaDB db;
    static inline std::unique_ptr<quarn::test::ScopedDataFolder> home;
};

// Each row is one connect with its own profile and roots. Success is judged by the cipher the
// server reports, refusal by the kind and text of the error, so a row that fails for some
// unrelated reason does not pass.
TEST_F(Session, TLSModes) {
    using Mode = ConnectionProfile::TLSMode;
    struct Case {
        const char* name;
        Mode mode;
        std::string host;
        bool trustTestCA;
        bool ok;
        bool encrypted;
    } cases[] = {
        {"disabled with a server that offers TLS", Mode::disabled, "127.0.0.1", false, true, false},
        {"preferred accepts the self-signed chain", Mode::preferred, "127.0.0.1", false, true, true},
        {"preferred with a host name", Mode::preferred, "localhost", false, true, true},
        {"verifyIdentity refuses an unknown CA", Mode::verifyIdentity, "localhost", false, false, false},
        {"verifyIdentity with the test CA as a trust root", Mode::verifyIdentity, "localhost", true, true,
         true},
        {"verifyIdentity checks an IP literal against the certificate", Mode::verifyIdentity, "127.0.0.1",
         true, true, true},
    };
    for (const auto& c : cases) {
        // Must exist before the connect, where the certificate is verified. The path that does not
        // exist supplies no CA, so the self-signed chain stays unknown in those rows.
        TrustRoots roots(c.trustTestCA ? db.ca : "/nonexistent");
        ConnectionProfile p = db.profile(db.user, db.database);
        p.tls = c.mode;
        p.host = c.host;
        try {
            auto s = MySQLClient::connect(p, db.password, std::nullopt);
            EXPECT_TRUE(c.ok) << c.name << ": connected";
            // Has to come before the SHOW below, which is a caller's statement. At this point
            // anything in the log could only come from opening the session.
            EXPECT_TRUE(logOf(p).empty()) << c.name << ": the session's own statements are not logged";
            // The reply is a name and value pair. The value is empty on a plain connection and
            // holds the cipher's name on an encrypted one, so it is the server's own view of the
            // link.
            auto rows = s->strings("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
            ASSERT_EQ(rows.size(), 1u) << c.name;
            EXPECT_EQ(!rows[0][1].value_or("").empty(), c.encrypted) << c.name;
        } catch (const mysql::Error& e) {
            // The try block also covers the statements after the connect, so an error there in a
            // row that should succeed ends up here and fails on `ok`.
            EXPECT_FALSE(c.ok) << c.name << ": " << e.what();
            EXPECT_EQ(e.kind(), mysql::Error::Kind::tls) << c.name;
            EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos) << e.what();
        }
    }
}

// Shows where the password comes from: text given by the caller wins, even when empty, and only an
// absent value leads to the profile's keychain entry. With neither, the login goes ahead without a
// password.
TEST_F(Session, OpeningFailuresAndCredentials) {
    bool keychain = quarn::test::env("QUARN_TEST_SECRET_SERVICE").has_value();
    // 1045 is the server's access denied and 1049 its unknown database. The 1049 row needs the
    // admin account, because a user without rights on the schema is told that access is denied
    // (1044) before learning whether it exists.
    struct Case {
        const char* name;
        std::string user;
        std::string schema;
        // nullopt and an empty string are different inputs. For the same user and the same stored
        // password, nullopt opens the session, while "" is sent as the empty password and ends in
        // 1045.
        std::optional<std::string> password;
        std::optional<std::string> keychainPassword;  // stored for the profile before connecting
        int code;                                     // 0: opens
    } cases[] = {
        {"wrong password", db.user, db.database, "wrong", std::nullopt, 1045},
        {"missing database", db.adminUser, "no_such_database", db.adminPassword, std::nullopt, 1049},
        {"no password and no keychain entry", db.emptyUser, db.database, std::nullopt, std::nullopt, 0},
        {"password from the keychain", db.user, db.database, std::nullopt, db.password, 0},
        {"empty text is the empty password, not the keychain's", db.user, db.database, std::string(),
         db.password, 1045},
        {"empty text for a user without a password", db.emptyUser, db.database, std::string(),
         std::string("x"), 0},
    };
    for (const auto& c : cases) {
        ConnectionProfile p = db.profile(c.user, c.schema);
        if (c.keychainPassword) {
            // Only rows that store a password need the Secret Service, so the others still run on
            // a machine without one.
            if (!keychain) {
                std::cout << "skipping '" << c.name
                          << "': no Secret Service (QUARN_TEST_SECRET_SERVICE unset)\n";
                continue;
            }
            // Stored under the id of this row's fresh profile, and before connecting, since
            // connect looks it up while opening.
            Keychain::setPassword(*c.keychainPassword, p.id);
        }
        try {
            auto s = MySQLClient::connect(p, c.password, std::nullopt);
            EXPECT_EQ(c.code, 0) << c.name << ": opened";
            // CURRENT_USER() has the form user@host, and the part before the first '@' is the
            // account the server matched. This shows that the intended login was used, not just
            // that some login worked.
            EXPECT_EQ(one(*s, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), c.user) << c.name;
            EXPECT_TRUE(s->connectionID().has_value()) << c.name;
        } catch (const mysql::Error& e) {
            EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
        }
        // Placed after the try block so that the entry is removed whether the login opened or was
        // refused with a mysql::Error.
        if (c.keychainPassword) Keychain::deletePassword(p.id);
        // A refused login leaves no log entry. A row that opens has logged the CURRENT_USER()
        // statement, hence the exception for code 0.
        EXPECT_TRUE(logOf(p).empty() || c.code == 0) << c.name;
    }
}

// Follows one session through its life, with the log growing by one entry for each statement the
// test sends, including the one sent after closing.
TEST_F(Session, OpensAndCloses) {
    ConnectionProfile p = db.adminProfile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    EXPECT_FALSE(s->isClosed());
    EXPECT_EQ(s->currentDatabase(), db.database);
    ASSERT_TRUE(s->connectionID().has_value());
    EXPECT_EQ(one(*s, "SELECT CONNECTION_ID()"), std::to_string(*s->connectionID()));
    EXPECT_EQ(logOf(p).size(), 1u) << "only the caller's statement is logged";
    s->close();
    EXPECT_TRUE(s->isClosed());
    // Closing twice must do no harm: the second call neither throws nor adds to the log, as the
    // count of 2 below confirms.
    s->close();
    EXPECT_THROW(s->query("SELECT 1", 10), mysql::Error);
    // Read again because the earlier copy stops at the first statement. Entry 0 is the
    // CONNECTION_ID() query and entry 1 the SELECT refused after close().
    auto entries = logOf(p);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].error.has_value()) << "a statement on a closed session is logged with its error";
}

// Two barriers are checked apart: the server's read-only flag on the session, and the client's own
// guard, whose refusal is a QuarnError and not a server error.
TEST_F(Session, ReadOnlySessions) {
    // The table is made and emptied through the admin session, as the read-only one may not write.
    // It also keeps these two statements out of logOf(p).
    auto a = admin();
    a->query("CREATE TABLE IF NOT EXISTS ro_t (id INT PRIMARY KEY)", 0);
    a->query("DELETE FROM ro_t", 0);
    ConnectionProfile p = db.profile(db.user, db.database);
    p.readOnly = true;
    auto s = MySQLClient::connect(p, db.password, std::nullopt);
    // The server holds the session read-only ...
    EXPECT_EQ(one(*s, "SELECT @@session.tx_read_only"), "1");
    // ... and the guard refuses writes before they are sent.
    try {
        s->query("DELETE FROM ro_t", 100);
        FAIL() << "the write ran";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::readOnly);
    }
    // The write sits between two reads to show that the list is checked as a whole before anything
    // is sent. "SELECT 1" leaves no entry, and the only one added is for the INSERT that was
    // refused.
    EXPECT_THROW(s->transaction({"SELECT 1", "INSERT INTO ro_t VALUES (1)", "SELECT 2"}), QuarnError);
    EXPECT_EQ(one(*a, "SELECT COUNT(*) FROM ro_t"), "0");
    // Three entries: the tx_read_only query, the blocked DELETE and the blocked INSERT. The count
    // on ro_t ran on the admin session and is not among them.
    auto entries = logOf(p);
    ASSERT_EQ(entries.size(), 3u);
    // rfind with position 0 can match only at the start, so comparing with 0 means "begins with".
    // A missing error becomes "", which fails the check without a dereference.
    EXPECT_EQ(entries[1].error.value_or("").rfind("Blocked: ", 0), 0u) << entries[1].error.value_or("");
    EXPECT_TRUE(entries[1].isWrite);
    EXPECT_EQ(entries[2].sql, "INSERT INTO ro_t VALUES (1)");
    EXPECT_EQ(entries[2].error.value_or("").rfind("Blocked: ", 0), 0u);
}

// Covers what a statement reports in its result and in its log entry: rows kept and the truncated
// flag for reads, affected rows for writes, and the origin of each column.
TEST_F(Session, RowLimitsAndCounts) {
    ConnectionProfile p = db.adminProfile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    // The seq_1_to_N tables come from MariaDB's sequence engine and need no setup. `truncated`
    // means that a row came beyond the limit: with 5 rows, limit 5 gives false and limit 4 gives
    // true. Limit 0 keeps nothing but still counts as a result set, while a SELECT that matches no
    // row does not.
    struct Case {
        const char* name;
        std::string sql;
        std::int64_t limit;
        std::size_t rows;
        bool truncated;
        bool resultSet;
    } cases[] = {
        {"exactly the limit", "SELECT seq FROM seq_1_to_5", 5, 5, false, true},
        {"one more than the limit", "SELECT seq FROM seq_1_to_5", 4, 4, true, true},
        {"limit 0", "SELECT seq FROM seq_1_to_5", 0, 0, true, true},
        {"no matching rows", "SELECT seq FROM seq_1_to_5 WHERE seq > 9", 10, 0, false, false},
    };
    for (const auto& c : cases) {
        QueryResult r = s->query(c.sql, c.limit);
        EXPECT_EQ(r.rows.size(), c.rows) << c.name;
        EXPECT_EQ(r.truncated, c.truncated) << c.name;
        EXPECT_EQ(r.isResultSet(), c.resultSet) << c.name;
        EXPECT_FALSE(r.affectedRows.has_value()) << c.name;
        EXPECT_EQ(r.sql, c.sql) << c.name;
        auto e = logOf(p).back();
        // The log counts the rows kept, not the rows available: 4 for limit 4 and 0 for limit 0.
        // Without a result set the field is absent, which differs from 0.
        EXPECT_EQ(e.rows, c.resultSet ? std::optional<std::int64_t>(c.rows) : std::nullopt) << c.name;
        EXPECT_FALSE(e.affected.has_value()) << c.name;
        EXPECT_EQ(e.origin, QueryOrigin::app) << c.name << ": outside any binding";
        EXPECT_EQ(e.connection, p.displayName()) << c.name;
    }
    // The alias separates the two names: `name` is what the query calls the column, `orgName` what
    // the table calls it.
    QueryResult cols = s->query("SELECT seq AS n FROM seq_1_to_1", 1);
    ASSERT_EQ(cols.columns.size(), 1u);
    EXPECT_EQ(cols.columns[0].name, "n");
    EXPECT_EQ(cols.columns[0].orgName, "seq");
    EXPECT_EQ(cols.columns[0].table, "seq_1_to_1");

    s->query("CREATE TABLE IF NOT EXISTS rc_t (id INT PRIMARY KEY, v VARCHAR(10))", 0);
    // The table survives from run to run, so it must be emptied first or the fixed ids below would
    // collide.
    s->query("DELETE FROM rc_t", 0);
    QueryResult ins = s->query("INSERT INTO rc_t VALUES (1, 'a'), (2, 'b'), (3, 'c')", 0);
    EXPECT_EQ(ins.affectedRows, 3);
    EXPECT_EQ(logOf(p).back().affected, 3);
    EXPECT_FALSE(logOf(p).back().rows.has_value());
    EXPECT_TRUE(logOf(p).back().isWrite);
    // Ids 2 and 3 match and both values really change, so 2 is right whether the server counts
    // matched or changed rows.
    EXPECT_EQ(s->query("UPDATE rc_t SET v = 'z' WHERE id >= 2", 0).affectedRows, 2);
    EXPECT_TRUE(s->query("SET @quarn_x = 1", 0).affectedRows.has_value()) << "ROW_COUNT() is asked after SET";
    // Both columns come from one table, so the key flag has to be taken from each column
    // separately: set on `id`, clear on `v`.
    QueryResult pk = s->query("SELECT id, v FROM rc_t ORDER BY id", 10);
    ASSERT_EQ(pk.columns.size(), 2u);
    EXPECT_TRUE(pk.columns[0].isPrimaryKey);
    EXPECT_FALSE(pk.columns[1].isPrimaryKey);
    EXPECT_EQ(pk.columns[0].schema, db.database);
}

// How query() turns raw bytes into display text. A value with a zero byte becomes hex, cut after
// 64 bytes; other values stay text, with invalid UTF-8 replaced; NULL stays absent.
TEST_F(Session, BinaryAndZeroByteCells) {
    auto s = admin();
    QueryResult r = s->query(
        "SELECT X'00', REPEAT(X'00', 100), CAST(REPEAT('A', 64) AS BINARY) | 0, "
        "CONCAT(X'00', REPEAT(X'41', 63)), X'FF41', NULL, 'caf\xC3\xA9'",
        1);
    ASSERT_EQ(r.rows.size(), 1u);
    const auto& row = r.rows[0];
    EXPECT_EQ(row[0], "0x00");
    // 100 zero bytes are over the limit: 64 of them give 128 digits, followed by the UTF-8 bytes
    // of an ellipsis.
    EXPECT_EQ(row[1], "0x" + std::string(128, '0') + "\xE2\x80\xA6");
    // One zero byte and 63 of 0x41 make exactly 64 bytes, so the whole value is shown and no
    // ellipsis follows.
    EXPECT_EQ(
        row[3], "0x00" + [] {
            std::string h;
            for (int i = 0; i < 63; ++i) h += "41";
            return h;
        }());
    // X'FF41' holds no zero byte and is treated as text: 0xFF becomes U+FFFD and the "A" is kept.
    // The literal is split because a hex escape would otherwise swallow the "A" as another digit.
    EXPECT_EQ(row[4],
              "\xEF\xBF\xBD"
              "A");
    EXPECT_FALSE(row[5].has_value());
    EXPECT_EQ(row[6], "caf\xC3\xA9");
}

// The counterpart of the query() test above: the callback gets cells without hex or repair, while
// the limit, the truncated flag and the column details work as they do there.
TEST_F(Session, EachRowHandsOverTheBytesAsSent) {
    auto s = admin();
    std::vector<std::vector<std::optional<std::string>>> rows;
    // The doubled backslash puts a\0b into the SQL text, which the server reads as an escape for a
    // zero byte, giving three bytes. Five rows against a limit of 3 make the result truncated.
    QueryResult r =
        s->eachRow("SELECT 'a\\0b', X'FF41', NULL FROM seq_1_to_5", 3, [&](MySQLClient::RawCells cells) {
            // Cells are copied into strings of the test's own, so the checks after the call do not
            // depend on storage that belongs to the session.
            auto& row = rows.emplace_back();
            for (const auto& c : cells)
                row.push_back(c ? std::optional<std::string>(std::string(*c)) : std::nullopt);
        });
    ASSERT_EQ(rows.size(), 3u) << "the row limit holds";
    // The length is needed, since a string built from the bare literal would stop at the zero byte
    // and hold only "a".
    EXPECT_EQ(rows[0][0], std::string("a\0b", 3));
    EXPECT_EQ(rows[0][1],
              "\xFF"
              "A");
    EXPECT_FALSE(rows[0][2].has_value());
    EXPECT_TRUE(r.truncated);
    // Rows went to the callback and are not kept a second time, but the columns are still filled
    // in.
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.columns.size(), 3u);
    // The read-only rule applies as in query().
    auto ro = MySQLClient::connect(db.adminProfile(true), db.adminPassword, std::nullopt);
    EXPECT_THROW(ro->eachRow("DELETE FROM seq_1_to_5", 1, [](MySQLClient::RawCells) {}), QuarnError);
}

// currentDatabase() has to follow a USE that succeeds and stay put when one fails. Quoting is part
// of it: the doubled backtick in the statement stands for a single one in the name.
TEST_F(Session, UseTracksTheCurrentDatabase) {
    auto a = admin();
    // Run on the admin session so that logOf(p) below starts with the first USE.
    a->query("CREATE DATABASE IF NOT EXISTS `quarn``tick`", 0);
    ConnectionProfile p = db.adminProfile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    s->query("USE `quarn``tick`", 0);
    EXPECT_EQ(s->currentDatabase(), "quarn`tick");
    EXPECT_EQ(one(*s, "SELECT DATABASE()"), "quarn`tick");
    EXPECT_THROW(s->query("USE no_such_database", 0), mysql::Error);
    EXPECT_EQ(s->currentDatabase(), "quarn`tick");
    s->query("USE " + db.database, 0);
    EXPECT_EQ(s->currentDatabase(), db.database);
    auto entries = logOf(p);
    // In order: the USE, SELECT DATABASE(), the failed USE, and the USE back. The last one still
    // carries the quoted name, because the entry takes the database in force when the statement
    // starts.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].database, db.database) << "a USE is logged with the database from before";
    EXPECT_EQ(entries[2].database, "quarn`tick");
    EXPECT_EQ(entries[3].database, "quarn`tick");
}

// A failing statement undoes the earlier ones and stops the list. The log shows the statements
// that were sent, and the failed one also says that the rollback took place.
TEST_F(Session, Transactions) {
    ConnectionProfile p = db.adminProfile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    // InnoDB is named because the rollback needs an engine with transactions. On one without them
    // the first row would stay and the count would be 1.
    s->query("CREATE TABLE IF NOT EXISTS tx_t (id INT PRIMARY KEY) ENGINE=InnoDB", 0);
    s->query("DELETE FROM tx_t", 0);
    // The CREATE and DELETE are already logged under this profile, so later entries are counted
    // from here.
    std::size_t before = logOf(p).size();
    try {
        s->transaction(
            {"INSERT INTO tx_t VALUES (1)", "INSERT INTO tx_t VALUES (1)", "INSERT INTO tx_t VALUES (2)"});
        FAIL() << "the duplicate key went through";
    } catch (const mysql::Error& e) {
        EXPECT_EQ(e.code(), 1062) << e.what();
    }
    EXPECT_EQ(one(*s, "SELECT COUNT(*) FROM tx_t"), "0") << "rolled back";
    auto entries = logOf(p);
    // The three are the first INSERT, the duplicate and the COUNT(*) query. The third INSERT was
    // never sent, and the statements that open and roll back the transaction are not logged.
    ASSERT_EQ(entries.size(), before + 3);
    EXPECT_FALSE(entries[before].error.has_value());
    std::string err = entries[before + 1].error.value_or("");
    EXPECT_NE(err.find("1062"), std::string::npos) << err;
    // " (rolled back)" is 14 characters long. The length test keeps the subtraction from wrapping
    // around on a shorter text, which is then compared whole and fails.
    EXPECT_EQ(err.size() >= 14 ? err.substr(err.size() - 14) : err, " (rolled back)");

    // Id 1 can be inserted again only because the first attempt left nothing behind.
    s->transaction({"INSERT INTO tx_t VALUES (1)", "INSERT INTO tx_t VALUES (2)"});
    EXPECT_EQ(one(*s, "SELECT COUNT(*) FROM tx_t"), "2");
    // An empty list is accepted and must not throw.
    s->transaction({});
}

// The caller and the log get different texts for the same failure: the exception explains what to
// do, while the log keeps the server's own wording.
TEST_F(Session, CallReturningRows) {
    ConnectionProfile p = db.adminProfile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    s->query("CREATE PROCEDURE IF NOT EXISTS call_rows() SELECT 1 AS a", 0);
    try {
        s->query("CALL call_rows()", 100);
        FAIL() << "the CALL returned";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::preflight);
        EXPECT_STREQ(e.what(),
                     "This procedure returns rows, and Quarn can't show result sets from CALL yet. Run the "
                     "procedure's SELECT directly to see them.");
    }
    std::string logged = logOf(p).back().error.value_or("");
    EXPECT_NE(logged.find("can't return a result set in the given context"), std::string::npos) << logged;
}

// One thread runs a long statement and another stops it through the same session object. The
// statement must end as interrupted, the session must survive, and both the stop and the KILL must
// be logged.
TEST_F(Session, KillQueryStopsALongStatement) {
    ConnectionProfile p = db.adminProfile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    // Read before the thread starts, so the stopper needs only this number to look the session up
    // on the server.
    const std::int64_t id = *s->connectionID();
    std::thread stopper([&] {
        // A KILL QUERY that arrives while the session is idle stops nothing, and the statement
        // would then run to its end. Hence the wait until the server shows it running.
        waitUntilRunning(id, "SELECT SLEEP(0.1)");
        QueryLog::OriginScope editor(QueryOrigin::editor);
        s->stopRunningQuery();
    });
    try {
        QueryLog::OriginScope editor(QueryOrigin::editor);
        // SLEEP runs once for each row: 300 times 0.1 s is about 30 s, well beyond the 10 s the
        // stopper may wait.
        s->query("SELECT SLEEP(0.1) FROM seq_1_to_300", 1000);
        // Not FAIL(), which would return from the test and destroy a thread that is still
        // joinable, and that ends the whole program.
        ADD_FAILURE() << "the statement ran to its end";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::interrupted) << e.what();
        EXPECT_TRUE(MySQLClient::isInterrupted(e));
    }
    // Joined before the log is read, so that the KILL entry is complete, and before `s` goes away,
    // since the stopper uses it.
    stopper.join();
    EXPECT_EQ(one(*s, "SELECT 1"), "1") << "the session is still usable";
    auto entries = logOf(p);
    auto stopped = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.error == "Stopped"; });
    ASSERT_NE(stopped, entries.end());
    EXPECT_EQ(stopped->origin, QueryOrigin::editor);
    // The KILL is logged under the same profile id as the statement it stops, so both are found in
    // one list.
    auto kill = std::find_if(entries.begin(), entries.end(),
                             [](auto& e) { return e.sql.rfind("KILL QUERY ", 0) == 0; });
    ASSERT_NE(kill, entries.end());
    EXPECT_EQ(kill->sql, "KILL QUERY " + std::to_string(*s->connectionID()));
    EXPECT_EQ(kill->origin, QueryOrigin::app) << "the KILL is the application's, whoever asked";
    EXPECT_FALSE(kill->error.has_value());

    // A thread the server no longer knows: nothing to stop, nothing recorded.
    std::size_t count = logOf(p).size();
    MySQLClient::kill(999999999, p, db.adminPassword, std::nullopt);
    EXPECT_EQ(logOf(p).size(), count);
}

// The address dialled and the name verified come apart here: the socket goes to the local end of
// the forward, while the certificate is checked against the profile's host. Verification would not
// show this if the forward's address were presented instead.
TEST_F(Session, ThroughAnSSHForwardPresentsTheProfilesHost) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_SSH_PORT");
    TrustRoots roots(db.ca);
    ConnectionProfile p = db.profile(db.tlsUser, db.database);
    p.host = "localhost";  // the name the certificate carries; the socket goes to the forward's 127.0.0.1 end
    p.tls = ConnectionProfile::TLSMode::verifyIdentity;
    p.ssh.enabled = true;
    // Only the host has a fallback. The port, user and key variables are dereferenced directly, so
    // they must be set for this test.
    p.ssh.host = quarn::test::env("QUARN_TEST_SSH_HOST").value_or("127.0.0.1");
    p.ssh.port = std::stoll(*quarn::test::env("QUARN_TEST_SSH_PORT"));
    p.ssh.user = *quarn::test::env("QUARN_TEST_SSH_USER");
    p.ssh.auth = SSHConfig::Auth::key;
    p.ssh.keyPath = *quarn::test::env("QUARN_TEST_SSH_KEY");
    {
        // The inner block ends the session before closeAll() takes down the forward that carries
        // it.
        auto s = MySQLClient::connect(p, db.tlsPassword, std::string());
        // Asked while the session is open, with the same profile and the same empty last argument
        // as the connect. A port that differs from the profile's shows that a forward is in use.
        EXPECT_NE(endpoint(p, std::string()).port, p.port) << "dialled the forward, not the server";
        auto rows = s->strings("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows[0][1].value_or("").empty());
        EXPECT_EQ(one(*s, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), db.tlsUser);
    }
    // The pool is shared by the whole process, so a forward left open would outlast this test.
    SSHTunnelPool::shared().closeAll();
}

}  // namespace
}  // namespace quarn
