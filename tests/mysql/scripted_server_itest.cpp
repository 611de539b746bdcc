// The driver and the session against a scripted server of our own (tests/support/mysql_script_peer.py):
// a server that stalls mid-result, a greeting of chained maximum-size packets, and every protocol
// error of the driver, each of which must name the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "core/mysql/mysql_client.h"
#include "core/sql/query_log.h"
#include "platform/mysql/connection.h"
#include "support/harness.h"
#include "support/mysql_wire.h"
#include "support/scoped_env.h"
#include "support/scripted_peer.h"

namespace quarn {
namespace {

namespace wire = quarn::test::wire;
using quarn::test::ScriptedPeer;
using Steady = std::chrono::steady_clock;

using Script = test::PeerScript;
using test::startMySQLPeer;

// The server's name as the driver's messages spell it. The port comes from the running peer, so
// expected texts are built at run time.
std::string label(const ScriptedPeer& peer) {
    return "MySQL server at 127.0.0.1:" + std::to_string(peer.port());
}

using test::waitForFile;

// The column definitions and two rows of a result, then nothing: the end never comes.
std::string resultWithoutEnd() {
    // Sequence numbers run on from the client's query, which is packet 0: the column count is 1,
    // the definitions 2 and 3, their EOF 4, the rows 5 and 6. A packet 7 with the closing EOF
    // would complete the result; without it the client keeps waiting for more rows.
    return wire::packet(1, wire::lenenc(2)) + wire::packet(2, wire::column("a")) +
           wire::packet(3, wire::column("b")) + wire::packet(4, wire::eof()) +
           wire::packet(5, wire::row({"1", "x"})) + wire::packet(6, wire::row({"2", "y"}));
}

// Holds what the tests share: a data folder for the suite, a temporary folder for each test, and a
// profile that points at a peer. Tests that need the query log or a stop go through MySQLClient;
// the others use mysql::Connection directly.
class ScriptedServer : public ::testing::Test {
  protected:
    // The query log's journal, for the whole run.
    static void SetUpTestSuite() { home = std::make_unique<test::ScopedDataFolder>(); }
    static void TearDownTestSuite() { home.reset(); }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test tries to start a peer
        // without the interpreter.
        if (!std::filesystem::exists("/usr/bin/python3"))
            GTEST_SKIP() << "no /usr/bin/python3 for the scripted server";
    }
    ConnectionProfile profile(const ScriptedPeer& peer) const {
        ConnectionProfile p;
        // A new id on every call, so log entries can be traced to one profile even though the log
        // is shared.
        p.id = UUID::random();
        p.name = "scripted";
        p.host = "127.0.0.1";
        p.port = peer.port();
        p.user = "u";
        // The scripts used with this profile speak the protocol in plain bytes.
        p.tls = ConnectionProfile::TLSMode::disabled;
        return p;
    }
    test::TempDir dir;
    static inline std::unique_ptr<test::ScopedDataFolder> home;
};

// Stopping takes a second connection, so the peer gets two scripts: the first stalls in the middle
// of a result, the second decides how the stop fares. In both cases the blocked call must come
// back with a lost connection and the reason.
TEST_F(ScriptedServer, StopFreesACallStalledMidResult) {
    struct Case {
        const char* name;
        Script killSession;
        std::string reason;
        // True when the stop reached the server and has to give the statement its 2 s before the
        // connection is shut down.
        bool waitsTheGrace;
    } cases[] = {
        {"KILL QUERY is answered but the statement never ends",
         Script().login().connectionID("8").recv().send(wire::packet(1, wire::ok())).stall(),
         "the statement did not end within 2 s of KILL QUERY, so the connection was shut down", true},
        {"the second session can't reach the server", Script().close(),
         "the server could not be reached to stop the statement, so the connection was shut down", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One marker per case in the shared folder; a marker left by the first case would end the
        // second case's wait at once.
        std::filesystem::path stalled =
            dir / (std::string("stalled-") + (c.waitsTheGrace ? "grace" : "unreachable"));
        // Scripts are used in the order of connections, so the session has to connect before
        // anything else does. The marker is written after the rows are sent and before the stall.
        auto peer = startMySQLPeer(
            {Script().login().connectionID("7").recv().send(resultWithoutEnd()).mark(stalled).stall(),
             c.killSession});
        ConnectionProfile p = profile(*peer);
        auto session = MySQLClient::connect(p, std::string(), std::nullopt);
        ASSERT_EQ(session->connectionID(), 7);

        // The future is declared after the peer and the session, so it is destroyed first; a
        // future from std::async waits for its task there, which keeps the captured references
        // valid.
        auto call = std::async(std::launch::async, [&]() -> std::string {
            try {
                session->query("SELECT a, b FROM t", 100);
                return "returned";
            } catch (const mysql::Error& e) {
                EXPECT_EQ(e.kind(), mysql::Error::Kind::closed) << e.what();
                return e.what();
            } catch (const std::exception& e) {
                return std::string("other error: ") + e.what();
            }
        });
        // Stopping before the rows are out would test a different moment: the call has to be
        // inside a half-read result.
        ASSERT_TRUE(waitForFile(stalled, std::chrono::seconds(20))) << "the server never sent the rows";
        // Taken before the stop, because the grace period may pass inside stopRunningQuery()
        // itself.
        auto start = Steady::now();
        session->stopRunningQuery();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(15)), std::future_status::ready)
            << "the call is still blocked";
        double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        std::cout << c.name << ": freed " << seconds << " s after the stop\n";
        EXPECT_LT(seconds, 8.0);
        // Only this case has a lower limit; 1.9 rather than 2 leaves room for timer inaccuracy.
        // The unreachable case may end at once.
        if (c.waitsTheGrace) {
            EXPECT_GE(seconds, 1.9) << "the statement had its grace";
        }
        // The reasons in the table have no full stop, so it is added here and in the log check
        // below.
        EXPECT_EQ(call.get(), "Lost connection to the " + label(*peer) + ": " + c.reason + ".");
        EXPECT_TRUE(session->isClosed());
        auto entries = QueryLog::shared().entries();
        // Matched by profile id as well as text, since both cases run the same SELECT and write to
        // the same log.
        auto logged = std::find_if(entries.begin(), entries.end(), [&](auto& e) {
            return e.connectionID == p.id && e.sql == "SELECT a, b FROM t";
        });
        ASSERT_NE(logged, entries.end());
        // The log must carry the same message as the caller got, not a general one.
        EXPECT_EQ(logged->error.value_or(""),
                  "Lost connection to the " + label(*peer) + ": " + c.reason + ".");
    }
}

// Here the call is blocked while sending, not while reading: the peer hangs after the login and
// the statement is too large to be buffered. The abort comes from another thread and has to wake
// the blocked write.
TEST_F(ScriptedServer, AnAbortFreesAWriteTheServerNoLongerReads) {
    auto peer = startMySQLPeer({Script().login().hang()});
    mysql::ConnectOptions o;
    o.user = "u";
    o.connectTimeout = std::chrono::seconds(10);
    auto conn = mysql::Connection::connect(mysql::resolve("127.0.0.1", peer->port()), o);
    auto call = std::async(std::launch::async, [&]() -> std::string {
        try {
            // 64 << 20 is 67,108,864 bytes of text.
            conn->query("SELECT '" + std::string(64 << 20, 'x') +
                        "'");  // far more than the socket buffers hold
            return "returned";
        } catch (const mysql::Error& e) {
            return e.what();
        }
    });
    auto until = Steady::now() + std::chrono::seconds(20);
    // The number is 0 until the other thread has begun its statement; aborting earlier would have
    // no target.
    while (conn->runningStatement() == 0 && Steady::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read once and handed to abortStatement(), so the abort is tied to this statement by its
    // number.
    std::uint64_t running = conn->runningStatement();
    ASSERT_NE(running, 0u);
    // The timeout is the wanted result: it shows that the call is still stuck before the abort, so
    // its later return is the abort's doing.
    ASSERT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the write did not block";
    EXPECT_TRUE(conn->abortStatement(running, "stopped"));
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the write is still blocked";
    // The reason passed to abortStatement() ends up in the error that the blocked call throws.
    EXPECT_EQ(call.get(), "Lost connection to the " + label(*peer) + ": stopped.");
    EXPECT_FALSE(conn->isOpen());
}

// One connection gets a complete answer first and a stalled one second, both under the same limit,
// so the test shows that the limit strikes only when the server goes quiet.
TEST_F(ScriptedServer, StatementIdleLimit) {
    auto peer = startMySQLPeer({Script()
                                    .login()
                                    .connectionID("7")
                                    .recv()
                                    .send(wire::resultSet({"a"}, {{"1"}}))
                                    .recv()
                                    .send(resultWithoutEnd())
                                    .stall()});
    auto session = MySQLClient::connect(profile(*peer), std::string(), std::nullopt);
    // Set after the login, so it covers just the two statements that follow.
    session->setStatementIdleLimit(std::chrono::milliseconds(300));
    EXPECT_EQ(session->strings("SELECT a").size(), 1u) << "a server that answers is not held to the limit";
    auto start = Steady::now();
    try {
        session->query("SELECT a, b FROM t", 100);
        FAIL() << "the stalled statement returned";
    } catch (const mysql::Error& e) {
        EXPECT_EQ(e.kind(), mysql::Error::Kind::timeout) << e.what();
        // The figure in the message is the limit set above, in milliseconds.
        EXPECT_EQ(std::string(e.what()),
                  "Timed out waiting for the " + label(*peer) + ": nothing came for 300 ms.");
    }
    // Far above the 300 ms, so a slow machine passes, while a call that ignored the limit would
    // not.
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));
    // The timeout ends the whole session and not only the statement, whose result was left half
    // read.
    EXPECT_TRUE(session->isClosed());
}

// Reads one figure of this process from Linux's status file, or -1 when the key is missing. For
// "VmRSS:   5120 kB" the part behind the colon goes to stol, which skips the blanks and stops at
// the unit: 5120.
long statusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Checks that the driver gives up on an oversized greeting before it stores it, by comparing the
// peak memory of the whole process with its use just before connecting.
TEST_F(ScriptedServer, ChainedPacketGreetingFailsWithBoundedMemory) {
    // 80 packets of 16 MiB announce one greeting of 1.3 GB.
    auto peer = startMySQLPeer({Script().flood(80)});
    {
        std::ofstream reset("/proc/self/clear_refs");
        // The flush sends the write to the kernel now, so the check on the next line sees whether
        // it was accepted.
        reset << "5" << std::flush;  // restarts the peak (VmHWM) from the current use
        ASSERT_TRUE(reset.good()) << "could not reset the peak memory figure";
    }
    // Read after the reset, so the baseline and the peak belong to the same period.
    long before = statusKiB("VmRSS");
    mysql::ConnectOptions o;
    o.user = "u";
    o.connectTimeout = std::chrono::seconds(20);
    try {
        mysql::Connection::connect(mysql::resolve("127.0.0.1", peer->port()), o);
        FAIL() << "logged in";
    } catch (const mysql::Error& e) {
        EXPECT_EQ(e.kind(), mysql::Error::Kind::protocol) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "The " + label(*peer) + " sent a packet larger than 65536 bytes before the login ended.");
    }
    // The peak does not fall when memory is released, so a large buffer freed while the exception
    // was on its way still shows.
    long peak = statusKiB("VmHWM");
    // Catches the -1 of a missing figure, which would make the difference below meaningless.
    ASSERT_GT(before, 0);
    ASSERT_GT(peak, 0);
    std::cout << "peak RSS " << peak << " KiB, " << (peak - before) << " KiB above the " << before
              << " KiB before connecting\n";
    // 16 * 1024 KiB is 16 MiB, about one of the flood's packets: holding even a single one in full
    // would reach the limit.
    EXPECT_LT(peak - before, 16 * 1024) << "KiB";
}

// Table-driven: each script breaks the protocol at one point of the login or of the answer to a
// query, and the error must have the right kind and name the server directly before its text.
TEST_F(ScriptedServer, EveryProtocolErrorNamesTheServer) {
    using wire::packet;
    using Kind = mysql::Error::Kind;
    const std::string sha2 = "caching_sha2_password";
    // Builds the first packet of a login, number 0. Cases clear single bits of the default
    // capabilities to make a server that lacks a feature, for example 0x800 for one without TLS.
    auto greeting = [](const std::string& plugin = "mysql_native_password",
                       std::uint32_t caps = wire::defaultCaps) {
        return packet(0, wire::handshake(plugin, caps));
    };
    // Leads up to the reply with the public key: greeting 0, the client's login 1, the demand for
    // full authentication 2, the client's request for the key 3. The cases therefore send their
    // reply as packet 4.
    auto rsaAsked = [&] { return Script().send(greeting(sha2)).recv().send(packet(2, "\x01\x04")).recv(); };
    // After the login, the query is packet 0 of a new exchange, so a correct answer starts at 1;
    // the out-of-sequence case sends 5.
    auto afterQuery = [] { return Script().login().recv(); };
    // Uses packets 1 to 3, so a row appended by a case has to be number 4.
    std::string oneColumn =
        packet(1, wire::lenenc(1)) + packet(2, wire::column("c")) + packet(3, wire::eof());
    // One definition more than above, so rows start at number 5.
    std::string twoColumns = packet(1, wire::lenenc(2)) + packet(2, wire::column("a")) +
                             packet(3, wire::column("b")) + packet(4, wire::eof());
    // The six names are complete, but the block after them announces 5 bytes, fewer than the
    // protocol's fixed fields take. The zeros come from a counted string, because a literal would
    // end at the first one.
    std::string noFixedFields = wire::lenencStr("def") + wire::lenencStr("db") + wire::lenencStr("t") +
                                wire::lenencStr("t") + wire::lenencStr("c") + wire::lenencStr("c") + "\x05" +
                                std::string(5, '\0');
    // A readable key of the wrong type, so the driver gets past parsing and fails when it tries to
    // use it, with a different message from the one for "not a key".
    const std::string ecKey =
        "-----BEGIN PUBLIC KEY-----\n"
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEDUIc9q+J0IVHTraIhU2Fa+tdZ4Bu\n"
        "qHqEkhDjdrfEpSoLzHCnJaHZsQxgUI6s1tJ9kzTXUiWsrHo2O9u8T6uBvQ==\n"
        "-----END PUBLIC KEY-----\n";
    Script neverEnding = Script().send(greeting(sha2)).recv();
    // Packets 2 to 9 each say that authentication goes on, and the final OK never follows. The
    // numbers are consecutive because the client has nothing to send in between.
    for (int seq = 2; seq < 10; ++seq) neverEnding.send(packet(static_cast<std::uint8_t>(seq), "\x01\x03"));

    // Raw bytes need care. The header 70 11 01 00 is a little-endian length: 0x011170 = 70,000,
    // above the 65,536 limit. Literals with a zero byte carry an explicit size, such as 10 for FE,
    // "dialog", the zero and "xx". "\x03" and "de" are separate literals because d and e would
    // otherwise be read as hex digits.
    struct Case {
        const char* name;
        Script script;
        Kind kind;
        std::string text;  // the message after "the MySQL server at host:port"
        // Only the two cases that ask for TLS or for a database set these last fields; the
        // defaults serve the rest.
        bool tls = false;
        std::string database = {};
    } cases[] = {
        // The login.
        {"protocol version 11",
         Script().send(packet(0,
                              "\x0B"
                              "x" +
                                  std::string(40, '\0'))),
         Kind::protocol, " speaks protocol version 11; only version 10 is supported."},
        {"greeting cut short", Script().send(packet(0, wire::handshake().substr(0, 12))), Kind::protocol,
         ": the packet is shorter than its fields."},
        {"greeting larger than a handshake",
         Script().send(std::string("\x70\x11\x01\x00", 4) + wire::handshake()), Kind::protocol,
         " sent a packet larger than 65536 bytes before the login ended."},
        {"greeting out of sequence", Script().send(packet(3, wire::handshake())), Kind::protocol,
         ": packet 3 arrived where 0 was expected."},
        {"server without the 4.1 protocol",
         Script().send(greeting("mysql_native_password", wire::defaultCaps & ~0x200u)), Kind::protocol,
         " is too old (no 4.1 protocol)."},
        {"database refused at login",
         Script().send(greeting("mysql_native_password", wire::defaultCaps & ~8u)), Kind::protocol,
         " does not accept a database at login.", false, "shop"},
        {"TLS required but not offered",
         Script().send(greeting("mysql_native_password", wire::defaultCaps & ~0x800u)), Kind::tls,
         " does not offer TLS, which this connection requires.", true},
        {"server leaves during the login", Script().send(greeting()).recv().close(), Kind::closed,
         ": the server closed the connection."},
        {"empty authentication reply", Script().send(greeting()).recv().send(packet(2, "")), Kind::protocol,
         ": an empty authentication reply."},
        {"unknown authentication reply", Script().send(greeting()).recv().send(packet(2, "\x07")),
         Kind::protocol, ": unexpected authentication reply 0x07."},
        {"more data for the native plugin", Script().send(greeting()).recv().send(packet(2, "\x01\x03")),
         Kind::protocol, ": unexpected authentication data."},
        {"unknown caching_sha2_password state",
         Script().send(greeting(sha2)).recv().send(packet(2, "\x01\x09")), Kind::protocol,
         ": unknown caching_sha2_password state 9."},
        {"no public key in the reply", rsaAsked().send(packet(4, "\x07")), Kind::protocol,
         ": no public key in its reply."},
        {"a public key larger than a handshake",
         rsaAsked().send(std::string("\xFF\xFF\xFF\x04\x01", 5)).stall(), Kind::protocol,
         " sent a packet larger than 65536 bytes before the login ended."},
        {"a public key that does not parse", rsaAsked().send(packet(4, "\x01not a key")), Kind::auth,
         " sent a public key that could not be read."},
        {"a public key that is not an RSA key", rsaAsked().send(packet(4, "\x01" + ecKey)), Kind::auth,
         " could not be used: "},
        {"a switch to caching_sha2_password without a nonce",
         Script()
             .send(greeting())
             .recv()
             .send(packet(2, "\xFE" + sha2 + '\0'))
             .recv()
             .send(packet(4, "\x01\x04"))
             .recv()
             .send(packet(6, "\x01-----BEGIN PUBLIC KEY-----")),
         Kind::auth, " sent an empty authentication nonce."},
        {"authentication that never ends", neverEnding, Kind::protocol, " did not finish authentication."},
        {"switch to an unknown plugin",
         Script()
             .send(greeting())
             .recv()
             .send(packet(2, std::string("\xFE"
                                         "dialog\0xx",
                                         10))),
         Kind::auth, " asks for the authentication plugin 'dialog', which is not supported."},
        {"old password authentication", Script().send(greeting()).recv().send(packet(2, "\xFE")), Kind::auth,
         " asks for the old password authentication, which is not supported."},
        // A statement's answer.
        {"empty reply", afterQuery().send(packet(1, "")), Kind::protocol, ": an empty reply."},
        {"OK packet cut short", afterQuery().send(packet(1, std::string(1, '\0'))), Kind::protocol,
         ": the packet is shorter than its fields."},
        {"invalid column count", afterQuery().send(packet(1, wire::lenenc(1u << 30))), Kind::protocol,
         ": an invalid column count."},
        {"column definition cut short",
         afterQuery().send(packet(1, wire::lenenc(1)) + packet(2,
                                                               "\x03"
                                                               "de")),
         Kind::protocol, ": a string longer than its packet."},
        {"column definition without its fixed fields",
         afterQuery().send(packet(1, wire::lenenc(1)) + packet(2, noFixedFields)), Kind::protocol,
         ": a column definition without its fixed fields."},
        {"no end of the column definitions",
         afterQuery().send(packet(1, wire::lenenc(1)) + packet(2, wire::column("c")) +
                           packet(3, wire::row({"x"}))),
         Kind::protocol, ": no end of the column definitions."},
        {"empty row", afterQuery().send(oneColumn + packet(4, "")), Kind::protocol, ": an empty row."},
        {"invalid length in a row",
         afterQuery().send(twoColumns + packet(5,
                                               "\x01"
                                               "a\xFF")),
         Kind::protocol, ": an invalid length-encoded integer."},
        {"row longer than its columns", afterQuery().send(oneColumn + packet(4, wire::row({"a", "b"}))),
         Kind::protocol, ": a row longer than its columns."},
        {"answer out of sequence", afterQuery().send(packet(5, wire::ok())), Kind::protocol,
         ": packet 5 arrived where 1 was expected."},
        {"server leaves mid-result", afterQuery().send(oneColumn + packet(4, wire::row({"a"}))).close(),
         Kind::closed, ": the server closed the connection."},
    };
    std::vector<Script> scripts;
    // The order must match the loop below, and each case must open exactly one connection: an
    // extra one would use up the next case's script and shift all that follow.
    for (const auto& c : cases) scripts.push_back(c.script);
    auto peer = startMySQLPeer(scripts);  // one connection per case, in order
    for (const auto& c : cases) {
        mysql::ConnectOptions o;
        o.user = "u";
        o.password = "pw";
        o.database = c.database;
        // Requires TLS from a server whose greeting does not offer it, so the login ends before
        // any TLS handshake.
        if (c.tls) o.tls = mysql::TLSOptions{false, "localhost", {}};
        o.connectTimeout = std::chrono::seconds(10);
        try {
            auto conn = mysql::Connection::connect(mysql::resolve("127.0.0.1", peer->port()), o);
            // Login cases throw in connect() and never get here; the cases about a statement's
            // answer throw in query(). One try block covers both, and the rows are dropped because
            // only the error matters.
            conn->query("SELECT 1", [](const mysql::Row&) {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const mysql::Error& e) {
            std::string text = e.what();
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << text;
            // Searches for a part of the message because some texts are incomplete: " could not be
            // used: " is followed by a detail that the table leaves open. Each text starts with
            // its own blank or colon, so nothing may stand between it and the server's name.
            EXPECT_NE(text.find(label(*peer) + c.text), std::string::npos) << c.name << ": " << text;
        }
    }
}

}  // namespace
}  // namespace quarn
