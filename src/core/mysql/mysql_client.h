#pragma once
// One open MySQL session to the server of a saved connection: opened with its TLS mode, SSH
// endpoint and keychain password, it runs row-limited text statements and transactions under the
// read-only rules, records each statement in the query log, and stops a running statement through
// a second session. Owned through a shared pointer by the code that opened it; released while
// open, it closes itself. One statement at a time; only stopRunningQuery() may be called from
// another thread while a statement runs.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/connection.h"
#include "platform/mysql/connection.h"

namespace quarn {

// The result of one statement.
struct QueryResult {
    struct Column {
        std::string name;  // as shown (the alias when there is one)
        std::string schema;
        std::string table;    // the table before any alias; empty for computed columns
        std::string orgName;  // the column's name in that table
        bool isPrimaryKey = false;
        bool operator==(const Column&) const = default;
    };
    using Cells = std::vector<std::optional<std::string>>;

    std::string sql;
    std::vector<Column> columns;  // from the first row; empty when no row came back
    std::vector<Cells> rows;
    std::optional<std::int64_t> affectedRows;
    double elapsed = 0;  // seconds
    bool truncated = false;

    bool isResultSet() const { return !columns.empty(); }
    bool operator==(const QueryResult&) const = default;
};

namespace MySQLClientRules {
struct RowBox;
}

class MySQLClient {
  public:
    // `password` absent: the keychain's entry for the connection (none: no password); an empty text
    // is the empty password. `sshSecret` goes to the SSH endpoint. Throws the endpoint's, the
    // resolver's or the driver's error unchanged.
    static std::shared_ptr<MySQLClient> connect(const ConnectionProfile& profile,
                                                std::optional<std::string> password,
                                                std::optional<std::string> sshSecret);
    ~MySQLClient();
    MySQLClient(const MySQLClient&) = delete;
    MySQLClient& operator=(const MySQLClient&) = delete;

    // Closes without waiting for the server; never fails; nothing the second time.
    void close() noexcept;
    bool isClosed() const;

    const ConnectionProfile& profile() const { return profile_; }
    const std::string& currentDatabase() const { return currentDatabase_; }
    void setCurrentDatabase(std::string database) { currentDatabase_ = std::move(database); }
    std::optional<std::int64_t> connectionID() const { return connectionID_; }
    // The version text of the server's greeting ("…-MariaDB…" on MariaDB); empty when closed.
    std::string serverVersion() const;

    // Runs one statement keeping at most `rowLimit` rows. Throws QuarnError readOnly, interrupted or
    // preflight (a CALL that returns rows), or the driver's error.
    QueryResult query(std::string_view sql, std::int64_t rowLimit);
    // Runs one statement as query() does (read-only rule, query log), but hands each of the first
    // `rowLimit` rows to `onRow` with its cells as the server sent their bytes (no repair, no hex
    // form) and keeps none: for code that moves values between servers. The views are valid only
    // during the call. The result has the columns but no rows.
    using RawCells = std::span<const std::optional<std::string_view>>;
    QueryResult eachRow(std::string_view sql, std::int64_t rowLimit,
                        const std::function<void(RawCells)>& onRow);
    // The rows of query() with a limit of 50000.
    std::vector<QueryResult::Cells> strings(std::string_view sql);
    // All statements in one server transaction, or none of them.
    void transaction(const std::vector<std::string>& statements);
    // Stops this session's running statement from a second session. When that session can't reach
    // the server, or the statement does not end within `stopGrace` of its KILL QUERY, shuts this
    // session's socket down, so the stopped call fails at once with a lost connection (and this
    // call returns normally: the statement is stopped as far as this side can stop it).
    void stopRunningQuery();
    static constexpr std::chrono::seconds stopGrace{2};
    // An optional limit for every later statement: one that gets nothing from the server for that
    // long fails and closes the session. Off by default.
    void setStatementIdleLimit(std::optional<std::chrono::milliseconds> limit);
    static void kill(std::int64_t threadID, const ConnectionProfile& profile,
                     std::optional<std::string> password, std::optional<std::string> sshSecret);
    // Whether an error is a stopped statement.
    static bool isInterrupted(const std::exception& error);
    // The read-only guard: records a blocked statement and throws QuarnError::readOnly.
    void guardWrite(std::string_view sql);

    // An IPv4 address in dotted-decimal form or an IPv6 address (not in brackets).
    static bool isIPAddress(std::string_view text);

  private:
    // query() and eachRow(): the read-only rule, the statement, its log entry and the result
    // without rows; `handed` counts the rows eachRow() passed on, for the log.
    QueryResult run(std::string_view sql, MySQLClientRules::RowBox& box,
                    const std::function<void(const mysql::Row&)>& onRow,
                    const std::int64_t* handed = nullptr);
    MySQLClient(std::unique_ptr<mysql::Connection> connection, ConnectionProfile profile,
                std::optional<std::string> password, std::optional<std::string> sshSecret);

    std::unique_ptr<mysql::Connection> connection_;
    ConnectionProfile profile_;
    std::string currentDatabase_;
    std::optional<std::int64_t> connectionID_;
    std::optional<std::string> password_;
    std::optional<std::string> sshSecret_;
};

}  // namespace quarn
