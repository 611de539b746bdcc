/*
 * Reads a server's load, costliest statements, table sizes, replication state and long-running
 * sessions with SQL on the caller's client, and turns the text cells into numbers. The readers
 * keep no state between calls; rates() therefore needs two samples from the caller, the earlier
 * one first. Row readers take cells by position, so the column order in each SQL text and the
 * indexes that read it must change together. Missing privileges are reported as exceptions, so
 * that a refused or partial answer isn't taken for an empty one, while topQueries() and
 * replication() turn other failures into no value.
 */
#include "core/workspace/server_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "core/schema/schema_catalog.h"
#include "core/sql/sql_lexer.h"
#include "core/storage/quarn_error.h"
#include "core/workspace/plan_analyzer.h"
#include "platform/mysql/protocol.h"
#include "platform/unicode_text.h"

namespace quarn {

// Keys are stored in lower case by sample(), so the name is lowered before the lookup. A variable
// the server didn't report reads as 0 and isn't added to the map.
double StatusSample::operator[](std::string_view name) const {
    auto it = values.find(platform::lowercased(name));
    return it == values.end() ? 0 : it->second;
}

std::int64_t TableSize::totalBytes() const {
    std::int64_t out = 0;
    // A sum beyond 64 bits gives the largest value, since signed overflow would be undefined.
    if (__builtin_add_overflow(dataBytes, indexBytes, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}

namespace ServerMetrics {
namespace {

// NULL, a missing column and unreadable text all become 0, so callers can't tell them from a real
// zero.
std::int64_t integer(const std::optional<std::string>& cell) {
    return SchemaCatalog::parseInt64(cell).value_or(0);
}
double decimal(const std::optional<std::string>& cell) {
    return cell ? PlanAnalyzer::number(*cell).value_or(0) : 0;
}
std::string textOf(const std::optional<std::string>& cell) { return cell.value_or(""); }
// The result refers into the row, or to the static empty value when the row is too short, so the
// row must outlive it.
const std::optional<std::string>& cell(const QueryResult::Cells& row, std::size_t i) {
    static const std::optional<std::string> none;
    return i < row.size() ? row[i] : none;
}

// The account as information_schema's GRANTEE column writes it: 'user'@'host'. The host is what
// follows the last "@" (a host never holds one; a user name may).
const char* const currentGrantee =
    "CONCAT('''', LEFT(CURRENT_USER(), CHAR_LENGTH(CURRENT_USER()) - "
    "CHAR_LENGTH(SUBSTRING_INDEX(CURRENT_USER(), '@', -1)) - 1),"
    " '''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

}  // namespace

// Tells a refusal by the server from other failures, so that callers can pass it on instead of
// treating the feature as absent. Errors not raised by the server don't count, whatever their
// code.
bool isPrivilegeError(const std::exception& error) {
    const auto* e = dynamic_cast<const mysql::Error*>(&error);
    if (!e || e->kind() != mysql::Error::Kind::server) return false;
    switch (e->code()) {
        case 1044:  // access denied to a database
        case 1142:  // command denied on a table
        case 1143:  // command denied on a column
        case 1227:  // a global privilege needed
        case 1370:  // command denied on a routine
            return true;
        default:
            return false;
    }
}

StatusSample sample(MySQLClient& client) {
    const auto rows = client.query("SHOW GLOBAL STATUS", rowLimit).rows;
    StatusSample s;
    for (const auto& row : rows) {
        const auto& name = cell(row, 0);
        const auto& value = cell(row, 1);
        if (!name || !value) continue;
        // Values that aren't plain numbers, such as ON, are left out and later read as 0.
        if (auto v = PlanAnalyzer::number(*value)) s.values[platform::lowercased(*name)] = *v;
    }
    // Stamped after the answer has arrived, so the time between two samples runs from answer to
    // answer.
    s.date = std::chrono::system_clock::now();
    return s;
}

// Counters are turned into rates over the time between the samples; gauges such as Threads_running
// come from the later sample alone. With Questions going from 1000 to 1600 and Slow_queries from 2
// to 5 in 5 seconds, the result is 120 queries per second and 3 / 5 * 60 = 36 slow queries per
// minute.
ServerRates rates(const StatusSample& from, const StatusSample& to) {
    // The floor of a millisecond prevents division by zero for samples of the same instant, and a
    // negative rate when the system clock was set back.
    const double dt = std::max(std::chrono::duration<double>(to.date - from.date).count(), 0.001);
    // Counters start again from zero when the server restarts; the drop then counts as 0 instead
    // of a negative rate.
    auto delta = [&](const char* name) { return std::max(to[name] - from[name], 0.0); };
    ServerRates r;
    r.queriesPerSecond = delta("Questions") / dt;
    r.threadsConnected = to["Threads_connected"];
    r.threadsRunning = to["Threads_running"];
    r.slowQueriesPerMinute = delta("Slow_queries") / dt * 60;
    r.bytesInPerSecond = delta("Bytes_received") / dt;
    r.bytesOutPerSecond = delta("Bytes_sent") / dt;
    // Uses the later sample's totals, so this is the rate since the counters started, not between
    // the samples: 1000 requests with 50 disk reads give 0.95. Without requests it stays unset.
    const double requests = to["Innodb_buffer_pool_read_requests"];
    if (requests > 0) r.bufferPoolHitRate = std::max(1 - to["Innodb_buffer_pool_reads"] / requests, 0.0);
    r.uptime = to["Uptime"];
    r.abortedConnects = to["Aborted_connects"];
    return r;
}

// The timer columns are in picoseconds, so dividing by 1e9 gives milliseconds: 2,500,000,000
// becomes 2.5.
std::string topQueriesSQL(std::int64_t limit) {
    return "SELECT DIGEST, DIGEST_TEXT, IFNULL(SCHEMA_NAME, ''), COUNT_STAR, SUM_TIMER_WAIT / 1e9, "
           "AVG_TIMER_WAIT / 1e9,\n"
           "       SUM_ROWS_EXAMINED, SUM_ROWS_SENT, SUM_NO_INDEX_USED\n"
           "FROM performance_schema.events_statements_summary_by_digest\n"
           "WHERE DIGEST_TEXT IS NOT NULL\n"
           "  AND (SCHEMA_NAME IS NULL OR SCHEMA_NAME NOT IN ('performance_schema', 'information_schema', "
           "'mysql', 'sys'))\n"
           "  AND DIGEST_TEXT NOT LIKE '%performance_schema%' AND DIGEST_TEXT NOT LIKE 'SHOW %'\n"
           "ORDER BY SUM_TIMER_WAIT DESC LIMIT " +
           std::to_string(limit);
}

TopQuery topQuery(const QueryResult::Cells& row) {
    TopQuery q;
    q.text = textOf(cell(row, 1));
    q.schema = textOf(cell(row, 2));
    if (cell(row, 0)) {
        q.digest = *cell(row, 0);
    } else {
        q.digest = fmt::format("null-{:016x}", std::hash<std::string>{}(q.schema + '\0' + q.text));
    }
    q.count = integer(cell(row, 3));
    q.totalMs = decimal(cell(row, 4));
    q.avgMs = decimal(cell(row, 5));
    q.rowsExamined = integer(cell(row, 6));
    q.rowsSent = integer(cell(row, 7));
    q.noIndexUsed = integer(cell(row, 8));
    return q;
}

std::optional<std::vector<TopQuery>> topQueries(MySQLClient& client, std::int64_t limit) {
    std::vector<QueryResult::Cells> rows;
    try {
        rows = client.query(topQueriesSQL(limit), rowLimit).rows;
        // The digest table exists, empty, when nothing collects into it.
        const auto on = client.query(
            "SELECT @@GLOBAL.performance_schema, (SELECT ENABLED FROM performance_schema.setup_consumers "
            "WHERE NAME = 'statements_digest')",
            rowLimit);
        // Statement digests are collected only with performance_schema on and the consumer
        // enabled. Otherwise no value is returned, which differs from an empty list, meaning
        // collected but nothing found. A NULL from the subquery also fails the comparison with
        // YES.
        if (on.rows.empty() || integer(cell(on.rows[0], 0)) != 1 ||
            cell(on.rows[0], 1) != std::optional<std::string>("YES"))
            return std::nullopt;
    } catch (const std::exception& e) {
        if (isPrivilegeError(e)) throw;
        return std::nullopt;
    }
    std::vector<TopQuery> out;
    std::set<std::string> ids;
    for (const auto& row : rows) {
        // A repeated id gets "-2", then "-3" and so on. The digest is built afresh from the row
        // each time, so suffixes replace each other instead of piling up as "-2-3".
        TopQuery q = topQuery(row);
        // Two NULL digests of one schema and text still differ.
        for (int n = 2; !ids.insert(q.id()).second; ++n)
            q.digest = topQuery(row).digest + "-" + std::to_string(n);
        out.push_back(std::move(q));
    }
    return out;
}

// The sort uses the bare columns, so tables with a NULL length come last, though their sizes are
// shown as 0. TABLE_ROWS is only an estimate for InnoDB.
std::string largestTablesSQL(std::int64_t limit) {
    return "SELECT TABLE_SCHEMA, TABLE_NAME, IFNULL(TABLE_ROWS, 0), IFNULL(DATA_LENGTH, 0), "
           "IFNULL(INDEX_LENGTH, 0)\n"
           "FROM information_schema.TABLES\n"
           "WHERE TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED') AND TABLE_SCHEMA NOT IN "
           "('performance_schema', 'information_schema', 'mysql', 'sys')\n"
           "ORDER BY DATA_LENGTH + INDEX_LENGTH DESC LIMIT " +
           std::to_string(limit);
}

std::vector<TableSize> largestTables(MySQLClient& client, std::int64_t limit) {
    const auto rows = client.query(largestTablesSQL(limit), rowLimit).rows;
    std::vector<TableSize> out;
    for (const auto& row : rows)
        out.push_back(TableSize{textOf(cell(row, 0)), textOf(cell(row, 1)), integer(cell(row, 2)),
                                integer(cell(row, 3)), integer(cell(row, 4))});
    // An empty list can mean no user tables or no rights to see them; the privilege counts decide
    // which.
    if (out.empty()) {
        // The server lists only tables the account holds some privilege on.
        const std::string g = currentGrantee;
        // USAGE stands for no privileges and is left out, or an account without rights would still
        // count. One SELECT grant on a schema gives 0 + 1 + 0 = 1, and the empty list is returned
        // as it is.
        const auto held = client.query(
            "SELECT (SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = " + g +
                " AND PRIVILEGE_TYPE <> 'USAGE')"
                " + (SELECT COUNT(*) FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = " +
                g +
                ")"
                " + (SELECT COUNT(*) FROM information_schema.TABLE_PRIVILEGES WHERE GRANTEE = " +
                g + ")",
            rowLimit);
        if (!held.rows.empty() && integer(cell(held.rows[0], 0)) == 0)
            throw QuarnError::preflight(
                "This account has no privilege on any table, so the server shows no table sizes.");
    }
    return out;
}

std::optional<std::map<std::string, std::string>> replication(MySQLClient& client) {
    QueryResult result;
    try {
        result = client.query("SHOW REPLICA STATUS", rowLimit);
    } catch (const std::exception& e) {
        // A missing privilege is passed on at once; other errors lead to the older spelling, since
        // servers that don't know the REPLICA form reject it as a syntax error.
        if (isPrivilegeError(e)) throw;
        try {
            result = client.query("SHOW SLAVE STATUS", rowLimit);
        } catch (const std::exception& old) {
            if (isPrivilegeError(old)) throw;
            return std::nullopt;
        }
    }
    // A server that isn't a replica answers with no rows.
    if (result.rows.empty()) return std::nullopt;
    std::map<std::string, std::string> out;
    // Only the first row is read, so with several replication channels the others don't appear.
    // NULL cells become empty text.
    const auto& row = result.rows.front();
    for (std::size_t i = 0; i < result.columns.size() && i < row.size(); ++i)
        out.emplace(result.columns[i].name, textOf(row[i]));
    return out;
}

// Replication threads, the event scheduler and idle sessions are left out because their TIME grows
// without any statement being slow; the session asking is left out too.
std::string longRunningSQL(std::int64_t seconds) {
    return "SELECT ID, USER, DB, TIME, STATE, LEFT(INFO, 300) FROM information_schema.PROCESSLIST\n"
           "WHERE COMMAND NOT IN ('Sleep', 'Daemon', 'Binlog Dump', 'Binlog Dump GTID', 'Slave_IO', "
           "'Slave_SQL', 'Slave_worker')"
           " AND USER NOT IN ('system user', 'event_scheduler') AND TIME >= " +
           std::to_string(seconds) + " AND ID <> CONNECTION_ID()\nORDER BY TIME DESC LIMIT 50";
}

// Reads lines as SHOW GRANTS prints them. For "GRANT SELECT, PROCESS ON *.* TO ..." the items are
// SELECT and PROCESS, the loop stops at ON, and the tokens after it show the grant to be global.
// Words of one privilege are joined by single spaces, so pass "REPLICATION CLIENT" in that form.
bool holdsGlobalPrivilege(const std::vector<std::string>& grantLines, std::string_view privilege) {
    const std::string wanted = platform::uppercased(privilege);
    for (const auto& line : grantLines) {
        const auto tokens = SQLLexer::tokens(line, false);
        if (tokens.empty() || tokens[0].upper() != "GRANT") continue;
        // The privilege list runs to the first ON outside parentheses (column lists); a role grant has none.
        std::vector<std::string> items(1);
        int depth = 0;
        std::size_t i = 1;
        for (; i < tokens.size(); ++i) {
            const auto& tok = tokens[i];
            if (tok.kind == SQLToken::Kind::symbol && tok.text == "(") ++depth;
            if (tok.kind == SQLToken::Kind::symbol && tok.text == ")") --depth;
            // Commas and names inside a column list must not split or extend the privilege list.
            if (depth != 0) continue;
            if (tok.kind == SQLToken::Kind::word && tok.upper() == "ON") break;
            if (tok.kind == SQLToken::Kind::symbol && tok.text == ",") {
                items.emplace_back();
            } else {
                // Quotes stay, so a quoted name never reads as a privilege.
                items.back() += (items.back().empty() ? "" : " ") + tok.upper();
            }
        }
        // Here i is at ON, or at the end when there was none; the bounds test then fails and the
        // line is skipped. A grant on one schema fails at the first "*".
        const bool global = i + 4 < tokens.size() && tokens[i + 1].text == "*" && tokens[i + 2].text == "." &&
                            tokens[i + 3].text == "*" && tokens[i + 4].upper() == "TO";
        if (!global) continue;
        for (const auto& item : items)
            if (item == wanted || item == "ALL" || item == "ALL PRIVILEGES") return true;
    }
    return false;
}

std::vector<QueryResult::Cells> longRunning(MySQLClient& client, std::int64_t seconds) {
    // Without PROCESS the server shows only the account's own sessions.
    const auto held = client.query(std::string("SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES "
                                               "WHERE PRIVILEGE_TYPE = 'PROCESS' AND GRANTEE = ") +
                                       currentGrantee,
                                   rowLimit);
    // A direct grant settles the matter with one query; only without it are the grant lines
    // fetched and parsed.
    if (held.rows.empty() || integer(cell(held.rows[0], 0)) == 0) {
        // A privilege of the session's enabled roles shows only in the session's own SHOW GRANTS.
        std::vector<std::string> lines;
        for (const auto& row : client.query("SHOW GRANTS", rowLimit).rows)
            lines.push_back(textOf(cell(row, 0)));
        if (!holdsGlobalPrivilege(lines, "PROCESS"))
            throw QuarnError::preflight(
                "Seeing other sessions' statements needs the PROCESS privilege, which this account lacks.");
    }
    // Rows are returned as raw cells in the order ID, USER, DB, TIME, STATE, statement text.
    return client.query(longRunningSQL(seconds), rowLimit).rows;
}

}  // namespace ServerMetrics
}  // namespace quarn
