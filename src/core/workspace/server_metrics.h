#pragma once
// The server dashboard's figures: status snapshots and the rates between two of them, the heaviest
// statement digests, the largest tables, the replication status and the statements running longest.
// Each reading runs fixed read-only statements one after another on a session the caller opened
// and owns. A missing privilege is thrown as an error the caller can show, never passed off as an
// empty answer. rates() is pure; nothing keeps state.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mysql/mysql_client.h"

namespace quarn {

struct StatusSample {
    std::chrono::system_clock::time_point date;
    std::map<std::string, double> values;  // lower-cased names, numeric values only

    // The value under the name in any letter case; 0 when missing.
    double operator[](std::string_view name) const;
};

struct ServerRates {
    double queriesPerSecond = 0;
    double threadsConnected = 0;
    double threadsRunning = 0;
    double slowQueriesPerMinute = 0;
    double bytesInPerSecond = 0;
    double bytesOutPerSecond = 0;
    std::optional<double> bufferPoolHitRate;
    double uptime = 0;
    double abortedConnects = 0;
    bool operator==(const ServerRates&) const = default;
};

struct TopQuery {
    std::string digest;
    std::string text;
    std::string schema;
    std::int64_t count = 0;
    double totalMs = 0;
    double avgMs = 0;
    std::int64_t rowsExamined = 0;
    std::int64_t rowsSent = 0;
    std::int64_t noIndexUsed = 0;

    std::string id() const { return schema + "|" + digest; }
    bool operator==(const TopQuery&) const = default;
};

struct TableSize {
    std::string schema;
    std::string name;
    std::int64_t rows = 0;
    std::int64_t dataBytes = 0;
    std::int64_t indexBytes = 0;

    std::string id() const { return schema + "." + name; }
    std::int64_t totalBytes() const;  // saturates instead of overflowing
    bool operator==(const TableSize&) const = default;
};

namespace ServerMetrics {

inline constexpr std::int64_t rowLimit = 50000;

// Throws the statement's error.
StatusSample sample(MySQLClient& client);
ServerRates rates(const StatusSample& from, const StatusSample& to);
// Absent when the statement fails or the server collects no digests (performance_schema or its
// digest consumer off); a refused privilege is thrown.
std::optional<std::vector<TopQuery>> topQueries(MySQLClient& client, std::int64_t limit);
// Base and system-versioned tables, largest first. Throws the statement's error, and QuarnError
// preflight when the account holds no privilege that would let it see a table.
std::vector<TableSize> largestTables(MySQLClient& client, std::int64_t limit);
// The first row of SHOW REPLICA STATUS (or SHOW SLAVE STATUS where the newer statement is
// refused), keyed by the server's column names; absent on a server that is no replica. A refused
// privilege is thrown.
std::optional<std::map<std::string, std::string>> replication(MySQLClient& client);
// ID, USER, DB, TIME, STATE and the first 300 characters of INFO of the statements running at
// least `seconds`, longest first, at most 50, without idle, daemon and replication threads and this
// session. Throws the statement's error, and QuarnError preflight when the session holds PROCESS
// neither itself nor through an enabled role.
std::vector<QueryResult::Cells> longRunning(MySQLClient& client, std::int64_t seconds);

std::string topQueriesSQL(std::int64_t limit);
std::string largestTablesSQL(std::int64_t limit);
std::string longRunningSQL(std::int64_t seconds);
// Whether lines of SHOW GRANTS give `privilege` (or ALL PRIVILEGES) on *.*.
bool holdsGlobalPrivilege(const std::vector<std::string>& grantLines, std::string_view privilege);
// Whether an error is the server refusing a privilege.
bool isPrivilegeError(const std::exception& error);
// A TopQuery from one row of the digest statement; a NULL digest gets an id made from its schema
// and text, the same on every poll.
TopQuery topQuery(const QueryResult::Cells& row);

}  // namespace ServerMetrics
}  // namespace quarn
