/*
 * Opens MySQL sessions and runs text statements on them, logging how they ended. connect() asks
 * endpoint() for the address, which may be a local SSH forward, logs in with the options of
 * loginOptions() and then reads the connection id. query() and eachRow() differ in what their row
 * callback keeps; both go through run(), which applies guardWrite(), sends the statement, logs it
 * and builds the result from what the callback left in the row box. Stopping needs a second
 * session: stopRunningQuery() calls kill() with the profile and credentials kept since the
 * opening, and shuts its own connection down if that does not help.
 */
#include "core/mysql/mysql_client.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/model/date.h"
#include "core/mysql/internal/mysql_client_rules.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/sql/query_log.h"
#include "core/sql/redaction.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "core/sql/statement_recorder.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "platform/mysql/connection.h"
#include "platform/socket_probe.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace quarn {

namespace {

using Steady = std::chrono::steady_clock;

// Takes the place of the server's own error text in run() when a CALL tries to return rows.
constexpr std::string_view callSentence =
    "This procedure returns rows, and Quarn can't show result sets from CALL yet. Run the procedure's SELECT "
    "directly to see them.";

// Decimal integer text: an optional sign, then ASCII digits only, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    // The digits are collected unsigned, because a negative number may go one further: the limit
    // is 9223372036854775808 after a minus sign and 9223372036854775807 otherwise.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v never overflows. For a positive number with v at
        // 922337203685477580, a next digit 7 still passes, while 8 lowers the quotient to
        // 922337203685477579 and is refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // The lowest value has no positive counterpart in 64 signed bits, so it is returned by name
    // instead of being negated.
    if (negative)
        return v == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// For queries that ask for a single number. No row, a NULL or text that is not a decimal integer
// gives nullopt rather than an error.
std::optional<std::int64_t> firstInteger(const std::vector<std::vector<std::optional<std::string>>>& rows) {
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return std::nullopt;
    return parseDecimal(*rows[0][0]);
}

// One log entry for a statement the caller handed to the session.
using Recorder = StatementRecorder;

// The error of a failed statement, as the log and the caller see it: the statement's secrets that
// the server's text quotes back are masked.
[[noreturn]] void rethrowMasked(const std::exception& error, const std::string& text) {
    // Must run inside the handler that caught the error: the bare throw passes on that same
    // exception, with its full type, when masking changed nothing.
    if (text == error.what()) throw;
    // A masked driver error keeps its kind, code and state, so callers can still tell failures
    // apart by them. Another type keeps only its text.
    if (const auto* e = dynamic_cast<const mysql::Error*>(&error))
        throw mysql::Error(e->kind(), text, e->code(), e->sqlState());
    throw std::runtime_error(text);
}

}  // namespace

// ---- opening and closing

MySQLClient::MySQLClient(std::unique_ptr<mysql::Connection> connection, ConnectionProfile profile,
                         std::optional<std::string> password, std::optional<std::string> sshSecret)
    : connection_(std::move(connection)),
      profile_(std::move(profile)),
      currentDatabase_(profile_.defaultSchema),
      password_(std::move(password)),
      sshSecret_(std::move(sshSecret)) {}

MySQLClient::~MySQLClient() { close(); }

std::shared_ptr<MySQLClient> MySQLClient::connect(const ConnectionProfile& profile,
                                                  std::optional<std::string> password,
                                                  std::optional<std::string> sshSecret) {
    Endpoint where = endpoint(profile, sshSecret);
    // Checked before the cast to 16 bits, which would silently turn 65537 into port 1.
    if (where.port < 1 || where.port > 65535)
        throw mysql::Error(mysql::Error::Kind::connect, "The MySQL port " + std::to_string(where.port) +
                                                            " of " + profile.displayName() +
                                                            " is not a valid port.");
    mysql::SocketAddress address = mysql::resolve(where.host, static_cast<std::uint16_t>(where.port));

    mysql::ConnectOptions options = MySQLClientRules::loginOptions(profile);
    // An empty password counts as given, so the keychain is read only when there is none at all.
    // The session keeps the caller's optional and not the keychain's value; a later kill()
    // therefore reads the keychain again.
    options.password = password ? password : Keychain::password(profile.id);
    std::unique_ptr<mysql::Connection> connection = mysql::Connection::connect(address, options);

    // The server's own guard, in addition to guardWrite(). If the server refuses the setting, the
    // session still opens and guardWrite() goes on checking its statements.
    if (profile.readOnly) {
        try {
            connection->query("SET SESSION TRANSACTION READ ONLY");
        } catch (const mysql::Error&) {
        }
    }
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<MySQLClient> client(
        new MySQLClient(std::move(connection), profile, std::move(password), std::move(sshSecret)));
    // The id serves only to stop statements. Without it the session still works, and
    // stopRunningQuery() reports that it can't stop the query.
    try {
        client->connectionID_ = firstInteger(client->connection_->queryAll("SELECT CONNECTION_ID()"));
    } catch (const mysql::Error&) {
    }
    return client;
}

mysql::ConnectOptions MySQLClientRules::loginOptions(const ConnectionProfile& profile) {
    mysql::ConnectOptions options;
    options.user = profile.user;
    options.database = profile.defaultSchema;
    if (profile.tls != ConnectionProfile::TLSMode::disabled) {
        mysql::TLSOptions tls;
        tls.verify = profile.tls == ConnectionProfile::TLSMode::verifyIdentity;
        if (MySQLClient::isIPAddress(profile.host))
            tls.ipAddress =
                profile.host;  // no SNI for an address, but a verified certificate must still name it
        else
            tls.serverName = profile.host;
        options.tls = tls;
        // Like MySQL's PREFERRED mode, a server without TLS is used as it is; verified TLS never falls back.
        options.requireTLS = tls.verify;
    }
    return options;
}

void MySQLClient::close() noexcept {
    if (connection_) connection_->close();
}

std::string MySQLClient::serverVersion() const {
    return connection_ ? connection_->handshake().serverVersion : std::string();
}

bool MySQLClient::isClosed() const { return !connection_ || !connection_->isOpen(); }

bool MySQLClient::isIPAddress(std::string_view text) { return platform::isIPAddress(text); }

// ---- rows and cells

std::string MySQLClientRules::cellText(std::string_view bytes) {
    // A zero byte marks the value as binary: the bytes 41 00 FF become 0x4100FF. Other values are
    // treated as text, even when their UTF-8 is broken.
    if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
        static constexpr char digits[] = "0123456789ABCDEF";
        // Only the first 64 bytes are shown: a value of 100 bytes gives 0x, 128 digits and an
        // ellipsis. The 3 extra bytes reserved below are the ellipsis in UTF-8.
        std::size_t n = std::min<std::size_t>(bytes.size(), 64);
        std::string out = "0x";
        out.reserve(2 + 2 * n + 3);
        for (std::size_t i = 0; i < n; ++i) {
            auto b = static_cast<unsigned char>(bytes[i]);
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
        if (bytes.size() > 64) out += "\u2026";
        return out;
    }
    return platform::repairUTF8(bytes);
}

void MySQLClientRules::RowBox::takeColumns(const mysql::Row& row) {
    // Called for each row, but only the first one fills the list. A statement without rows never
    // gets here, so its result has no columns.
    if (!columns.empty()) return;
    columns.reserve(row.columns.size());
    for (const auto& c : row.columns)
        columns.push_back({c.name, c.schema, c.orgTable, c.orgName, (c.flags & mysql::primaryKeyFlag) != 0});
}

void MySQLClientRules::RowBox::append(const mysql::Row& row) {
    takeColumns(row);
    // The row after the limit sets the mark, so a result of exactly `limit` rows is not truncated.
    // With a limit of 2, the third row sets it and is dropped, as are those after it.
    if (static_cast<std::int64_t>(rows.size()) >= limit) {
        truncated = true;
        return;
    }
    QueryResult::Cells& cells = rows.emplace_back();
    cells.reserve(row.values.size());
    // NULL stays nullopt and so remains distinct from an empty text.
    for (const auto& v : row.values)
        cells.push_back(v ? std::optional<std::string>(cellText(*v)) : std::nullopt);
}

// ---- statements

void MySQLClient::guardWrite(std::string_view sql) {
    if (!profile_.readOnly) return;
    Recorder record{profile_, sql};
    std::optional<std::string> reason = SQL::readOnlyViolation(sql);
    // An allowed statement leaves no entry here; run() and transaction() log it once it has been
    // sent.
    if (!reason) return;
    record(currentDatabase_, std::nullopt, std::nullopt, "Blocked: " + *reason);
    throw QuarnError::readOnly(*reason);
}

bool MySQLClient::isInterrupted(const std::exception& error) {
    if (const auto* q = dynamic_cast<const QuarnError*>(&error);
        q && q->kind() == QuarnError::Kind::interrupted)
        return true;
    // The driver's own failures name the server's address, whose port may well hold "1317".
    if (const auto* d = dynamic_cast<const mysql::Error*>(&error);
        d && d->kind() != mysql::Error::Kind::server)
        return false;
    // 1317 is MySQL's code for an interrupted query. The wording is searched as well, for messages
    // that don't carry the number.
    std::string_view text = error.what();
    return text.find("1317") != std::string_view::npos ||
           platform::containsIgnoringCase(text, "execution was interrupted");
}

QueryResult MySQLClient::query(std::string_view sql, std::int64_t rowLimit) {
    MySQLClientRules::RowBox box;
    box.limit = rowLimit;
    // The box is passed twice on purpose: the callback fills it, and run() reads its columns, row
    // count and truncation mark. run() leaves the rows in place, so they are moved out only after
    // it has counted them.
    QueryResult result = run(sql, box, [&](const mysql::Row& row) { box.append(row); });
    result.rows = std::move(box.rows);
    return result;
}

QueryResult MySQLClient::eachRow(std::string_view sql, std::int64_t rowLimit,
                                 const std::function<void(RawCells)>& onRow) {
    MySQLClientRules::RowBox box;
    box.limit = rowLimit;
    // The box keeps no rows here, so its size can't serve as the count. run() gets a pointer
    // because the number is final only after the statement has ended.
    std::int64_t handed = 0;
    return run(
        sql, box,
        [&](const mysql::Row& row) {
            // Taken before the limit is tested, so even a limit of 0 yields the columns.
            box.takeColumns(row);
            if (handed >= rowLimit) {
                box.truncated = true;
                return;
            }
            ++handed;
            onRow(row.values);
        },
        &handed);
}

QueryResult MySQLClient::run(std::string_view sql, MySQLClientRules::RowBox& box,
                             const std::function<void(const mysql::Row&)>& onRow,
                             const std::int64_t* handed) {
    // Comes before the recorder, so a blocked statement gets the guard's entry and no second one.
    guardWrite(sql);
    Recorder record{profile_, sql};
    // The log names the database the statement was sent in: a USE shop issued from crm is logged
    // under crm.
    std::string databaseBefore = currentDatabase_;
    try {
        connection_->query(sql, onRow);
    } catch (const std::exception& e) {
        // Tested first, so a stopped statement reaches the caller as QuarnError::interrupted and
        // not as the server's message.
        if (isInterrupted(e)) {
            record(databaseBefore, std::nullopt, std::nullopt, "Stopped");
            throw QuarnError::interrupted();
        }
        // Masked before it goes anywhere, since the log and the caller both get this text.
        std::string text = SQL::redactingEchoedSecrets(e.what(), sql);
        record(databaseBefore, std::nullopt, std::nullopt, text);
        if (text.find("can't return a result set in the given context") != std::string::npos)
            throw QuarnError::preflight(std::string(callSentence));
        rethrowMasked(e, text);
    }
    std::optional<std::int64_t> logRows, affected;
    if (!box.columns.empty()) {
        logRows = handed ? *handed : static_cast<std::int64_t>(box.rows.size());
    } else if (!SQL::returnsRows(sql)) {
        // ROW_COUNT() speaks of the session's previous statement, so nothing else may be sent in
        // between. A SELECT that found no rows is not asked about and gets neither count.
        affected = firstInteger(connection_->queryAll("SELECT ROW_COUNT()"));
    }
    record(databaseBefore, logRows, box.columns.empty() ? affected : std::nullopt, std::nullopt);

    // A failed USE has already left through the handler above, so the tracked name changes only
    // after success. It is read from the statement's second token: USE shop gives shop.
    if (SQL::leadingKeyword(sql) == "USE") {
        std::vector<SQLToken> tokens = SQLLexer::tokens(sql, false);
        if (tokens.size() >= 2) {
            std::string text = tokens[1].identifier();
            currentDatabase_ = std::move(text);
        }
    }

    QueryResult result;
    result.sql = std::string(sql);
    // Moved only now, because the counts and the log entry above still test whether there are
    // columns.
    result.columns = std::move(box.columns);
    result.truncated = box.truncated;
    result.affectedRows = affected;
    // Also covers the time spent in the row callback and in the ROW_COUNT() query.
    result.elapsed = std::chrono::duration<double>(Steady::now() - record.start).count();
    return result;
}

// Only the rows come back, so a caller that must know whether the limit cut them needs query()
// instead.
std::vector<QueryResult::Cells> MySQLClient::strings(std::string_view sql) { return query(sql, 50000).rows; }

void MySQLClient::transaction(const std::vector<std::string>& statements) {
    // The whole list is checked before the transaction starts, so a blocked statement in third
    // place leaves the first two unsent.
    for (const auto& s : statements) guardWrite(s);
    connection_->query("START TRANSACTION");
    for (const auto& s : statements) {
        Recorder record{profile_, s};
        try {
            connection_->query(s, [](const mysql::Row&) {});
        } catch (const std::exception& e) {
            std::string text = SQL::redactingEchoedSecrets(e.what(), s);
            record(currentDatabase_, std::nullopt, std::nullopt, text + " (rolled back)");
            // A failed ROLLBACK is swallowed so that the caller learns of the statement's own
            // error. The inner handler is over when rethrowMasked() runs, so the exception it
            // passes on is the outer one.
            try {
                connection_->query("ROLLBACK");
            } catch (const std::exception&) {
            }
            rethrowMasked(e, text);
        }
        record(currentDatabase_, std::nullopt, std::nullopt, std::nullopt);
    }
    try {
        connection_->query("COMMIT");
    } catch (const std::exception&) {
        try {
            connection_->query("ROLLBACK");
        } catch (const std::exception&) {
        }
        // Passes on the COMMIT error, not that of the ROLLBACK.
        throw;
    }
}

void MySQLClient::stopRunningQuery() {
    if (!connectionID_)
        throw QuarnError::preflight("Can't stop this query: the server didn't report a connection id.");
    // Read before kill(), which has to open a whole session first: the wait and the abort below
    // then name the statement that was running when the stop was asked for.
    std::uint64_t running = connection_->runningStatement();
    try {
        kill(*connectionID_, profile_, password_, sshSecret_);
    } catch (const std::exception&) {
        // Nothing else can end the statement: free its caller.
        if (connection_->abortStatement(
                running,
                "the server could not be reached to stop the statement, so the connection was shut down"))
            return;
        throw;
    }
    // KILL QUERY only asks the statement to end, which can take a while, hence the wait. A number
    // of 0 means nothing was running, so there is nothing to wait for.
    if (running != 0 && !connection_->waitForStatementEnd(running, Steady::now() + stopGrace))
        connection_->abortStatement(running, "the statement did not end within " +
                                                 std::to_string(stopGrace.count()) +
                                                 " s of KILL QUERY, so the connection was shut down");
}

void MySQLClient::setStatementIdleLimit(std::optional<std::chrono::milliseconds> limit) {
    connection_->setStatementIdleLimit(limit);
}

void MySQLClient::kill(std::int64_t threadID, const ConnectionProfile& profile,
                       std::optional<std::string> password, std::optional<std::string> sshSecret) {
    // A full login with its own SSH endpoint and keychain lookup, because the session to be
    // stopped is busy with its statement.
    std::shared_ptr<MySQLClient> second = connect(profile, std::move(password), std::move(sshSecret));
    std::string sql = "KILL QUERY " + std::to_string(threadID);
    Recorder record{profile, sql};
    try {
        // Sent on the connection directly and not through run(), so the read-only rule does not
        // apply to it.
        second->connection_->query(sql);
    } catch (const std::exception& e) {
        std::string_view text = e.what();
        second->close();
        // 1094 is MySQL's code for an unknown thread id: that session is gone already and its
        // statement with it, so this counts as success.
        if (text.find("1094") != std::string_view::npos ||
            platform::containsIgnoringCase(text, "unknown thread"))
            return;
        throw;
    }
    {
        // The scope covers just this entry, so the KILL is logged with the app as its origin and
        // later statements keep theirs.
        QueryLog::OriginScope app(QueryOrigin::app);
        record(second->currentDatabase_, std::nullopt, std::nullopt, std::nullopt);
    }
    second->close();
}

}  // namespace quarn
