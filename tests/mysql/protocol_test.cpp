/*
 * Tests the MySQL wire protocol without a network, first the encoding and parsing of single
 * payloads, then whole connections. For the latter, a string holds everything the server will say,
 * MemoryTransport plays it back in reads of a chosen size, and what the client writes can be
 * captured. The script is fixed in advance, so its packets need the sequence numbers the client
 * expects: a login counts on from the handshake's 0, and each reply to a statement starts at 1.
 * Much of the file is about what is left after an error, that is, whether the connection can still
 * be used.
 */
#include "platform/mysql/protocol.h"

#include <gtest/gtest.h>

#include "platform/mysql/connection.h"
#include "platform/mysql/memory_transport.h"
#include "support/mysql_wire.h"

namespace quarn::mysql {
namespace {

namespace wire = quarn::test::wire;

// A view without ownership: the string must outlive it. Passing a temporary is fine when the parse
// finishes within the same expression, but a reader kept in a variable needs a string that stays.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char because a byte such as 0xFF would be negative as plain char and index
    // before the table. The high half comes first, so 0x1F gives "1F".
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Values up to 250 take a single byte. Above that a first byte of FC, FD or FE announces 2, 3 or 8
// bytes, lowest first: FC 34 12 is 0x1234. Each case is read and then written back, so the writer
// must pick the same form.
TEST(MySQLProtocol, LengthEncodedIntegers) {
    struct Case {
        const char* name;
        std::string input;
        std::uint64_t expected;
    } cases[] = {
        {"one byte", std::string("\xFA", 1), 250},
        {"two bytes", std::string("\xFC\x34\x12", 3), 0x1234},
        {"three bytes", std::string("\xFD\x56\x34\x12", 4), 0x123456},
        {"eight bytes", std::string("\xFE\x08\x07\x06\x05\x04\x03\x02\x01", 9), 0x0102030405060708ull},
    };
    for (const auto& c : cases) {
        PayloadReader r(bytes(c.input), "");
        EXPECT_EQ(r.lenenc(), c.expected) << c.name;
        // Nothing may be left over, or the next field of a real payload would be read from the
        // wrong place.
        EXPECT_TRUE(r.atEnd()) << c.name;
        PayloadWriter w;
        w.lenenc(c.expected);
        EXPECT_EQ(std::string(w.data().begin(), w.data().end()), c.input) << c.name;
    }
    // An empty input, two values cut short, and FF, which announces no integer. Lengths are given
    // explicitly so that the strings hold exactly these bytes.
    for (std::string bad : {std::string(), std::string("\xFC\x01", 2), std::string("\xFF", 1),
                            std::string("\xFE\x01\x02", 3)}) {
        PayloadReader r(bytes(bad), "");
        EXPECT_THROW(r.lenenc(), Error) << hex(bad);
    }
}

TEST(MySQLProtocol, Scrambles) {
    // Reference values computed independently (Python hashlib).
    EXPECT_EQ(hex(nativePasswordScramble("secret", wire::testNonce)),
              "8817C50FA779DAEF010EE7577825B0847DF9842E");
    EXPECT_EQ(hex(cachingSha2Scramble("secret", wire::testNonce)),
              "C76E2898612A4CF042C77FA8C4702C4C64C0C2C557C53C4D75595AAA6ABAE809");
    // An empty password is answered with an empty response, not with the hash of an empty string;
    // the server reads that as "no password".
    EXPECT_EQ(nativePasswordScramble("", wire::testNonce), "");
    EXPECT_EQ(cachingSha2Scramble("", wire::testNonce), "");
}

// The version text is kept as the server sent it, including the leading "5.5.5-". An error packet
// becomes an Error with code, state and message apart, and what() joins them in one line.
TEST(MySQLProtocol, HandshakeAndErrorPackets) {
    Handshake h = parseHandshake(bytes(wire::handshake("caching_sha2_password")), "");
    EXPECT_EQ(h.serverVersion, "5.5.5-10.11.0-test");
    EXPECT_EQ(h.connectionID, 42u);
    EXPECT_EQ(h.nonce, wire::testNonce);
    EXPECT_EQ(h.authPlugin, "caching_sha2_password");
    EXPECT_TRUE(h.capabilities & cap::pluginAuth);

    Error e = parseERR(bytes(wire::err(1317, "70100", "Query execution was interrupted")), "");
    EXPECT_EQ(e.code(), 1317);
    EXPECT_EQ(e.sqlState(), "70100");
    EXPECT_STREQ(e.what(), "ERROR 1317 (70100): Query execution was interrupted");

    ColumnDefinition c = parseColumnDefinition(bytes(wire::column("id", "users", primaryKeyFlag)), "");
    EXPECT_EQ(c.name, "id");
    EXPECT_EQ(c.schema, "db");
    EXPECT_EQ(c.orgTable, "users");
    EXPECT_EQ(c.flags, primaryKeyFlag);
}

// Opens a connection against scripted bytes. `server` must begin with a handshake and login reply,
// as wire::login() gives, or the open itself throws. `chunk` limits how much one read returns, and
// `written`, when given, must outlive the connection.
std::unique_ptr<Connection> openMemory(const std::string& server, std::size_t chunk = 1 << 20,
                                       std::string* written = nullptr) {
    ConnectOptions o;
    o.user = "u";
    o.password = "secret";
    return Connection::open(std::make_unique<MemoryTransport>(server, chunk, written), o);
}

// The outcome must not depend on how the stream is cut, as a socket may return any part of a
// packet. The rows hold NULL, an empty string and a 300-byte value, which needs the two-byte
// length form.
TEST(MySQLConnection, ReadsRowsAcrossSplitReads) {
    std::string server =
        wire::login() +
        wire::resultSet({"a", "b"}, {{"1", std::nullopt}, {"", "x y"}, {"3", std::string(300, 'z')}});
    // 1, 3 and 7 split the four-byte packet headers as well as the payloads; the last size
    // delivers everything in one read.
    for (std::size_t chunk : {1, 3, 7, 1 << 20}) {
        std::string written;
        auto c = openMemory(server, chunk, &written);
        std::vector<std::vector<std::optional<std::string>>> got;
        // ASSERT_EQ inside the callback leaves only the callback, so a row with the wrong width is
        // skipped and then shows up in the size check below.
        QueryOutcome out = c->query("SELECT a, b FROM t", [&](const Row& row) {
            ASSERT_EQ(row.columns.size(), 2u);
            EXPECT_EQ(row.columns[1].name, "b");
            auto& r = got.emplace_back();
            // Copied because the row's values are views, and the next row may reuse the memory
            // behind them.
            for (auto v : row.values)
                r.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
        });
        EXPECT_TRUE(out.hadResultSet) << chunk;
        EXPECT_EQ(out.rowCount, 3u) << chunk;
        ASSERT_EQ(got.size(), 3u) << chunk;
        // NULL and the empty string are encoded differently and must stay apart: absent here,
        // present but empty in the next row.
        EXPECT_FALSE(got[0][1].has_value());
        EXPECT_EQ(got[1][0], "");
        EXPECT_EQ(got[2][1], std::string(300, 'z'));
        // The login response carries the native scramble of the handshake's nonce.
        EXPECT_NE(written.find(nativePasswordScramble("secret", wire::testNonce)), std::string::npos);
        EXPECT_NE(written.find("SELECT a, b FROM t"), std::string::npos);
    }
}

// An error packet is a complete reply, so the stream stays in step and the next statement can be
// sent. Both replies have sequence 1 because the count starts afresh with each statement.
TEST(MySQLConnection, ServerErrorKeepsTheConnectionUsable) {
    std::string server = wire::login() +
                         wire::packet(1, wire::err(1146, "42S02", "Table 'db.x' doesn't exist")) +
                         wire::packet(1, wire::ok(3));
    auto c = openMemory(server);
    try {
        c->query("SELECT * FROM x");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::server);
        EXPECT_EQ(e.code(), 1146);
        EXPECT_STREQ(e.what(), "ERROR 1146 (42S02): Table 'db.x' doesn't exist");
    }
    EXPECT_EQ(c->query("DELETE FROM t").affectedRows, 3u);
}

// A packet carries at most 0xFFFFFF bytes, and one of exactly that size means that the payload
// goes on in the next.
TEST(MySQLConnection, AssemblesAPayloadSplitOverSeveralPackets) {
    // The value has 16,777,315 bytes, which needs the nine-byte length form, so the row's payload
    // is 16,777,324 bytes: one full packet and a second of 109.
    std::string value(0xFFFFFF + 100, 'v');
    std::string rowPayload = wire::row({value});
    std::string s = wire::login() + wire::packet(1, wire::lenenc(1)) + wire::packet(2, wire::column("c")) +
                    wire::packet(3, wire::eof());
    // The two parts have consecutive numbers, and the final EOF is therefore 6 although only one
    // row was sent.
    s += wire::packet(4, rowPayload.substr(0, 0xFFFFFF));
    s += wire::packet(5, rowPayload.substr(0xFFFFFF));
    s += wire::packet(6, wire::eof());
    auto c = openMemory(s);
    std::size_t size = 0;
    c->query("SELECT c", [&](const Row& row) { size = row.values[0]->size(); });
    EXPECT_EQ(size, value.size());
}

// After input that breaks the protocol there is no telling where the next packet starts, so the
// connection has to close. This is the opposite of an error packet, which leaves it usable.
TEST(MySQLConnection, MalformedServerInputIsAnErrorAndClosesTheConnection) {
    const std::string query = "SELECT 1";
    // The login before each case is sound, so the failure belongs to the query. The cases go
    // through the reply in order: header, payload, sequence, column count, column definitions, EOF
    // and rows. For instance, a row value that announces 9 bytes is followed by only 3.
    struct Case {
        const char* name;
        std::string afterLogin;
    } cases[] = {
        {"nothing", ""},
        {"truncated header", std::string("\x05\x00", 2)},
        {"truncated payload", wire::packet(1, wire::ok()).substr(0, 6)},
        {"wrong sequence id", wire::packet(7, wire::ok())},
        {"empty packet", wire::packet(1, "")},
        {"huge column count", wire::packet(1, wire::lenenc(1u << 30))},
        {"column definition cut short", wire::packet(1, wire::lenenc(1)) + wire::packet(2,
                                                                                        "\x03"
                                                                                        "de")},
        {"no EOF after columns", wire::packet(1, wire::lenenc(1)) + wire::packet(2, wire::column("c")) +
                                     wire::packet(3, wire::row({"x"}))},
        {"row value longer than the row", wire::packet(1, wire::lenenc(1)) +
                                              wire::packet(2, wire::column("c")) +
                                              wire::packet(3, wire::eof()) +
                                              wire::packet(4,
                                                           "\x09"
                                                           "abc")},
        {"row with an extra value", wire::packet(1, wire::lenenc(1)) + wire::packet(2, wire::column("c")) +
                                        wire::packet(3, wire::eof()) +
                                        wire::packet(4, wire::row({"a", "b"}))},
        {"stream ends inside the rows", wire::packet(1, wire::lenenc(1)) +
                                            wire::packet(2, wire::column("c")) +
                                            wire::packet(3, wire::eof()) + wire::packet(4, wire::row({"a"}))},
    };
    for (const auto& c : cases) {
        auto conn = openMemory(wire::login() + c.afterLogin);
        EXPECT_THROW(conn->query(query, [](const Row&) {}), Error) << c.name;
        EXPECT_FALSE(conn->isOpen()) << c.name;
        // The connection must also refuse later statements, rather than read what is left in the
        // script as their reply.
        EXPECT_THROW(conn->query(query), Error) << c.name;
    }
}

// Each case stops the login at another stage, and the kind tells them apart: no bytes at all is
// `closed`, a refusal sent by the server is `server`, and bytes that cannot be parsed are
// `protocol`.
TEST(MySQLConnection, BadHandshakesAreRefused) {
    struct Case {
        const char* name;
        std::string server;
        Error::Kind kind;
    } cases[] = {
        {"nothing", "", Error::Kind::closed},
        {"server refuses the connection", wire::packet(0, wire::err(1040, "08004", "Too many connections")),
         Error::Kind::server},
        {"protocol 9", wire::packet(0, std::string("\x09") + "x" + std::string(20, '\0')),
         Error::Kind::protocol},
        {"handshake cut short", wire::packet(0, wire::handshake().substr(0, 12)), Error::Kind::protocol},
        {"unknown plugin switch",
         wire::packet(0, wire::handshake()) + wire::packet(2,
                                                           "\xFE"
                                                           "dialog\0xx"),
         Error::Kind::auth},
        {"wrong password",
         wire::packet(0, wire::handshake()) +
             wire::packet(2, wire::err(1045, "28000", "Access denied for user 'u'@'h'")),
         Error::Kind::server},
        {"TLS demanded, none offered",
         wire::packet(0, wire::handshake("mysql_native_password", wire::defaultCaps & ~0x800u)),
         Error::Kind::tls},
    };
    for (const auto& c : cases) {
        ConnectOptions o;
        o.user = "u";
        o.password = "pw";
        // TLS is asked for only in the row whose name begins with "TLS", so renaming that row
        // changes what it tests. `requireTLS` keeps its default here, and the missing offer is an
        // error.
        if (std::string(c.name).rfind("TLS", 0) == 0) o.tls = TLSOptions{false, std::nullopt, std::nullopt};
        try {
            Connection::open(std::make_unique<MemoryTransport>(c.server), o);
            // ADD_FAILURE and not FAIL, so that the remaining cases still run.
            ADD_FAILURE() << c.name << ": connected";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
        }
    }
}

// The same handshake without the TLS capability as in the last case above, but with `requireTLS`
// false: the login goes on unencrypted instead of failing.
TEST(MySQLConnection, OptionalTLSStaysPlainWhenTheServerOffersNone) {
    std::string written;
    ConnectOptions o;
    o.user = "u";
    o.tls = TLSOptions{false, "db.example", std::nullopt};
    o.requireTLS = false;
    // The OK has number 2, right after the handshake's 0 and the login's 1. Had the client sent a
    // TLS request first, the login would have been 2 and this reply out of sequence.
    std::string server =
        wire::packet(0, wire::handshake("mysql_native_password", wire::defaultCaps & ~0x800u)) +
        wire::packet(2, wire::ok());
    auto c = Connection::open(std::make_unique<MemoryTransport>(server, 1 << 20, &written), o);
    EXPECT_FALSE(c->isTLS());
    EXPECT_FALSE(c->capabilities() & cap::ssl);
    // The first packet is the full login (sequence 1), not a short TLS request.
    ASSERT_GT(written.size(), 4u + 32u);
    // The header is three bytes of length and then the sequence number, so index 3 holds the
    // number.
    EXPECT_EQ(written[3], 1);
    EXPECT_NE(written.find(std::string("u\0", 2)), std::string::npos);
}

// The callback throws on the first of two rows. The rest of the result must still be read, or the
// next statement would take the second row for its reply instead of the OK.
TEST(MySQLConnection, CallbackErrorDrainsTheResult) {
    std::string server =
        wire::login() + wire::resultSet({"a"}, {{"1"}, {"2"}}) + wire::packet(1, wire::ok(1));
    auto c = openMemory(server);
    EXPECT_THROW(c->query("SELECT a", [](const Row&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_TRUE(c->isOpen());
    EXPECT_EQ(c->query("UPDATE t SET a = 1").affectedRows, 1u);
}

// A stop can arrive late, when its statement has ended and another is running. Each statement
// therefore has its own id, and an abort takes effect only if the id it names is the one running.
TEST(MySQLConnection, AnAbortReachesOnlyTheStatementItNames) {
    std::string server =
        wire::login() + wire::resultSet({"a"}, {{"1"}}) + wire::resultSet({"a"}, {{"1"}, {"2"}});
    auto c = openMemory(server, 1);  // a read per byte: nothing is buffered ahead of the abort
    EXPECT_EQ(c->runningStatement(), 0u);
    // 0 means that no statement is running, so it is never a valid target and the abort reports
    // false.
    EXPECT_FALSE(c->abortStatement(0, "between statements"));
    std::uint64_t first = 0;
    // The id can be read only while the statement runs, so it is taken inside the callback. Once
    // query() returns, it is 0 again.
    c->query("SELECT a", [&](const Row&) { first = c->runningStatement(); });
    EXPECT_NE(first, 0u);
    EXPECT_EQ(c->runningStatement(), 0u);
    EXPECT_FALSE(c->abortStatement(first, "too late")) << "that statement has ended";
    // With a deadline of now the call cannot wait, so it only reports the state: true here,
    // because the statement has already ended.
    EXPECT_TRUE(c->waitForStatementEnd(first, Clock::now()));
    EXPECT_TRUE(c->isOpen());
    try {
        c->query("SELECT a", [&](const Row&) {
            EXPECT_NE(c->runningStatement(), first);
            // False, since this callback runs inside the statement and it cannot have ended yet.
            // Only a deadline of now is possible here; a longer wait would block the very thread
            // that has to finish it.
            EXPECT_FALSE(c->waitForStatementEnd(c->runningStatement(), Clock::now()));
            // The abort does not throw at this point. The error comes out of query() when it goes
            // on reading, and the given reason becomes the end of its message.
            EXPECT_TRUE(c->abortStatement(c->runningStatement(), "stopped from elsewhere"));
        });
        FAIL() << "the aborted statement ended normally";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::closed);
        EXPECT_STREQ(e.what(), "Lost connection to the MySQL server at memory: stopped from elsewhere.");
    }
    // An aborted statement costs the connection, as the rest of its result was never read.
    EXPECT_FALSE(c->isOpen());
}

}  // namespace
}  // namespace quarn::mysql
