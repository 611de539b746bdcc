#pragma once
// One MySQL client/server protocol connection: handshake, TLS upgrade, authentication
// (mysql_native_password, caching_sha2_password with its fast, clear-over-TLS and RSA paths, auth
// switch), text queries whose rows are delivered one at a time, and COM_QUIT. Blocking I/O on the
// calling thread. One command at a time: not safe for concurrent use, except for the statement
// watch (runningStatement, waitForStatementEnd, abortStatement), which other threads may call.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/protocol.h"
#include "platform/mysql/transport.h"

namespace quarn::mysql {

struct ConnectOptions {
    std::string user;
    std::optional<std::string> password;  // absent or empty: log in without a password
    std::string database;                 // empty for none
    std::optional<TLSOptions> tls;        // absent: no TLS at all
    // With TLS options: fail when the server offers no TLS (otherwise the link stays plain).
    bool requireTLS = true;
    // The whole of connecting, TLS and login must finish within this time.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
};

// One row of a text result: its column definitions and its values (absent for SQL NULL). The
// views are valid only during the row callback.
struct Row {
    const std::vector<ColumnDefinition>& columns;
    std::span<const std::optional<std::string_view>> values;
};

// What a statement ended with: the OK packet for statements without a result set, or the end of
// the result set (with its row count).
struct QueryOutcome {
    bool hadResultSet = false;
    std::uint64_t affectedRows = 0;
    std::uint64_t lastInsertID = 0;
    std::uint64_t rowCount = 0;
    std::uint16_t warnings = 0;
    std::uint16_t status = 0;
};

class Connection {
  public:
    // Connects and logs in over an already open transport (see connectSocket); throws Error.
    static std::unique_ptr<Connection> open(std::unique_ptr<Transport> transport,
                                            const ConnectOptions& options);
    // Resolved address + open + login.
    static std::unique_ptr<Connection> connect(const SocketAddress& address, const ConnectOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one text statement; `onRow` is called for every row. A server error is thrown as
    // Error (kind server) and leaves the connection usable; a broken stream closes it.
    QueryOutcome query(std::string_view sql, const std::function<void(const Row&)>& onRow = {});
    // With a limit, a statement fails (kind timeout, closing the connection) when the server sends
    // nothing for that long while it runs; absent (the default): no limit.
    void setStatementIdleLimit(std::optional<std::chrono::milliseconds> limit) { idleLimit_ = limit; }
    // All rows of a statement as texts (for small, internal statements).
    std::vector<std::vector<std::optional<std::string>>> queryAll(std::string_view sql);

    bool isOpen() const;
    // Sends COM_QUIT without waiting and closes; never throws, does nothing the second time.
    void close() noexcept;

    const Handshake& handshake() const { return handshake_; }
    std::uint32_t capabilities() const { return capabilities_; }
    bool isTLS() const;
    // The authentication path the login took ("native", "sha2-fast", "sha2-full-tls", "sha2-rsa").
    const std::string& authPath() const { return authPath_; }

    // Thread-safe. The number of the statement now running (counting from 1), 0 between statements.
    std::uint64_t runningStatement() const;
    // Thread-safe. Waits until statement `id` is no longer running or the deadline passes; true
    // when it ended.
    bool waitForStatementEnd(std::uint64_t id, Clock::time_point deadline) const;
    // Thread-safe. While statement `id` still runs, shuts the socket down so that its blocked read
    // or write fails at once with a lost connection giving `reason`; false when it had ended.
    bool abortStatement(std::uint64_t id, const std::string& reason);

    // Limits a single packet of a result; larger ones fail the statement (and close the connection).
    static constexpr std::size_t maxPayload = std::size_t(1) << 30;
    // Until the login ends, a packet may be no larger than a handshake needs (a greeting, an auth
    // switch or a server's public key are well under 2 KiB), so a hostile greeting costs little.
    static constexpr std::size_t maxLoginPayload = std::size_t(64) << 10;

  private:
    explicit Connection(std::unique_ptr<Transport> transport);
    void login(const ConnectOptions& options);
    void authenticate(const ConnectOptions& options, std::string plugin, std::string nonce);
    std::string firstResponse(const std::string& plugin, const std::string& password,
                              const std::string& nonce);

    // Reads the next packet; the payload stays valid until the next read.
    std::span<const std::uint8_t> readPacket();
    void writePacket(std::span<const std::uint8_t> payload);
    void fill(std::size_t need);
    [[noreturn]] void tooLarge() const;
    void beginStatement();
    void endStatement() noexcept;
    [[noreturn]] void broken(const Error& e);
    QueryOutcome readResult(const std::function<void(const Row&)>& onRow);

    std::unique_ptr<Transport> transport_;
    std::size_t packetLimit_ = maxLoginPayload;
    std::optional<std::chrono::milliseconds> idleLimit_;
    mutable std::mutex watchMutex_;
    mutable std::condition_variable statementEnded_;
    std::uint64_t running_ = 0, lastStatement_ = 0;
    Handshake handshake_;
    std::uint32_t capabilities_ = 0;
    std::string authPath_;
    std::uint8_t seq_ = 0;
    std::vector<std::uint8_t> in_;  // read buffer
    std::size_t inStart_ = 0, inEnd_ = 0;
    std::vector<std::uint8_t> big_;  // a payload assembled from several packets
    std::vector<std::uint8_t> out_;  // write buffer
    std::vector<ColumnDefinition> columns_;
    std::vector<std::optional<std::string_view>> values_;
};

}  // namespace quarn::mysql
