/*
 * Gathers everything that could stop or disturb a restore into one list that each helper appends
 * to. restore() first looks at the dump and the local MySQL Shell, which need no session, then
 * connects and asks the server the rest over that one session. A failed connect, or an Unreachable
 * thrown by a helper, ends the run early: the findings made so far stay, and "Can't connect" comes
 * last. The version read by checkServer() feeds checkVersion(), so that order has to stay.
 */
#include "core/backup/restore_preflight.h"

#include <algorithm>
#include <memory>

#include "core/backup/mysql_shell.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"
#include "platform/text_join.h"

namespace quarn::Preflight {

namespace {

using Level = PreflightCheck::Level;
using Checks = std::vector<PreflightCheck>;

// A statement failed: the list ends with "Can't connect" carrying the session's error.
struct Unreachable {
    // Not derived from std::exception, so when variable() throws it inside checkExisting(), the
    // handler there lets it pass unchanged to restore().
    std::string why;
};

PreflightCheck cantConnect(const std::string& why) {
    return {"Can't connect", why, Level::blocker, std::nullopt};
}

// One server variable; none when the server has no such variable (MariaDB and MySQL before 8.0.30
// have no innodb_redo_log_capacity, for one), so a missing variable never reads as unreachable.
std::optional<std::string> variable(MySQLClient& client, std::string_view name) {
    // The name goes into the statement unquoted, as @@ needs a bare name, so callers must pass
    // fixed names and no outside text.
    try {
        const auto rows = client.query("SELECT @@" + std::string(name), 50000).rows;
        if (rows.empty() || rows[0].empty()) return std::nullopt;
        return rows[0][0];
    } catch (const std::exception& e) {
        // Errors are told apart by their text; leaving out the first letter of "nknown" matches
        // either case. Any other failure ends the checks.
        const std::string text = e.what();
        // 1193: Unknown system variable.
        if (text.find("1193") != std::string::npos ||
            text.find("nknown system variable") != std::string::npos)
            return std::nullopt;
        throw Unreachable{text};
    }
}

void checkDump(const DumpInfo& dump, Checks& checks) {
    if (!dump.complete)
        checks.push_back({"Dump is incomplete",
                          "@.done.json is missing \u2014 this dump may have been interrupted.",
                          Level::blocker, std::nullopt});
}

// Whatever locate() throws counts as not found. The run goes on afterwards, so a missing shell and
// a server problem can show up in the same list.
void checkShell(Checks& checks) {
    try {
        (void)MySQLShell::locate();
    } catch (...) {
        checks.push_back(
            {"MySQL Shell missing", QuarnError::shellNotFound().what(), Level::blocker, std::nullopt});
    }
}

// The server's version and whether it takes LOAD DATA LOCAL INFILE; returns the version.
std::string checkServer(MySQLClient& client, const ConnectionProfile& profile, Checks& checks) {
    const std::string version = variable(client, "version").value_or("?");
    const auto localInfile = variable(client, "local_infile");
    checks.push_back({"Connected to MySQL " + version, profile.displayName(), Level::ok, std::nullopt});
    // The value is compared as text: just "1" counts as on, and a server without the variable is
    // treated as off. The SET GLOBAL statement is only handed out with the check, not run here.
    if (localInfile && *localInfile == "1")
        checks.push_back(
            {"local_infile is ON", "Parallel data loading is allowed.", Level::ok, std::nullopt});
    else
        checks.push_back(
            {"local_infile is OFF",
             "MySQL Shell loads data with LOAD DATA LOCAL INFILE, which the server currently rejects.",
             Level::blocker, std::string("SET GLOBAL local_infile = ON")});
    return version;
}

// The first non-empty piece of "5.7.44" split at dots.
std::string majorVersion(std::string_view version) {
    // Empty pieces are skipped: "5.7.44" gives "5" and ".5.7" gives "5" too. Text without any
    // piece, such as "" or "..", gives an empty string, which checkVersion() takes as nothing to
    // compare.
    for (std::size_t start = 0; start <= version.size();) {
        const auto dot = version.find('.', start);
        const auto piece = version.substr(start, dot == std::string_view::npos ? version.npos : dot - start);
        if (!piece.empty()) return std::string(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {};
}

void checkVersion(const DumpInfo& dump, const std::string& serverVersion, Checks& checks) {
    if (!dump.serverVersion) return;
    const std::string major = majorVersion(*dump.serverVersion);
    // Only the first number counts: a dump from 5.7.44 has "5" and warns on server 8.0.30, while
    // any server version that starts with "5" passes.
    if (!major.empty() && !serverVersion.starts_with(major))
        checks.push_back(
            {"Version change " + *dump.serverVersion + " \u2192 " + serverVersion,
             "Cross-version loads usually work; enable \u201CIgnore version\u201D if MySQL Shell "
             "refuses.",
             Level::warning, std::nullopt});
}

void checkBinlog(MySQLClient& client, const RestoreOptions& options, Checks& checks) {
    if (!options.skipBinlog) return;
    try {
        // Setting the variable to its own value changes nothing but still needs the privilege, so
        // a refusal shows up before the load starts.
        client.query("SET SESSION sql_log_bin = @@SESSION.sql_log_bin", 50000);
    } catch (...) {
        checks.push_back({"Binary log will stay on",
                          "This account can't change sql_log_bin (needs SESSION_VARIABLES_ADMIN), so Quarn "
                          "restores with binary logging on. It works, just slower \u2014 and replicas will "
                          "receive the data.",
                          Level::warning, std::nullopt});
    }
}

// How the session reads a backslash in a literal; its sql_mode is asked only for values that read
// differently under NO_BACKSLASH_ESCAPES.
SQL::LiteralMode literalMode(MySQLClient& client, const std::vector<std::string>& values) {
    if (std::all_of(values.begin(), values.end(),
                    [](const std::string& v) { return SQL::literalReadsAlike(v); }))
        return SQL::LiteralMode::backslashEscapes;
    const auto mode = variable(client, "SESSION.sql_mode");
    return SQL::literalMode(mode.value_or(""));
}

std::vector<std::string> literals(MySQLClient& client, const std::vector<std::string>& values) {
    const auto mode = literalMode(client, values);
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(SQL::literal(std::string_view(v), mode));
    return out;
}

void checkTargetSchema(MySQLClient& client, const RestoreOptions& options, Checks& checks) {
    const auto rows = client
                          .query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                                     literals(client, {options.targetSchema})[0],
                                 50000)
                          .rows;
    // Only a count that reads "0" proves the schema absent; a reply without a row or value leads
    // to the warning as well.
    const bool absent = !rows.empty() && !rows[0].empty() && rows[0][0] && *rows[0][0] == "0";
    if (!absent)
        checks.push_back({"`" + options.targetSchema + "` already exists",
                          "Existing tables with the same names will cause the load to stop unless "
                          "\u201CIgnore existing objects\u201D is on.",
                          Level::warning, std::nullopt});
}

void checkDumpSchemas(MySQLClient& client, const DumpInfo& dump, Checks& checks) {
    // An empty list would produce IN (), a syntax error in MySQL, which checkExisting() would then
    // turn into "Can't connect".
    if (dump.schemas.empty()) return;
    const auto rows =
        client
            .query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN (" +
                       platform::joined(literals(client, dump.schemas), ",") + ")",
                   50000)
            .rows;
    std::vector<std::string> found;
    for (const auto& row : rows)
        if (!row.empty() && row[0]) found.push_back(*row[0]);
    if (!found.empty())
        checks.push_back(
            {std::to_string(found.size()) + " database" + (found.size() == 1 ? "" : "s") + " already exist",
             platform::joined(found, ", "), Level::warning, std::nullopt});
}

// A target schema takes the place of the dump's own list, so just one of the two is looked up.
// These queries don't go through variable(), so their errors are turned into Unreachable here.
void checkExisting(MySQLClient& client, const DumpInfo& dump, const RestoreOptions& options, Checks& checks) {
    try {
        if (!options.targetSchema.empty())
            checkTargetSchema(client, options, checks);
        else
            checkDumpSchemas(client, dump, checks);
    } catch (const std::exception& e) {
        throw Unreachable{e.what()};
    }
}

}  // namespace

std::vector<PreflightCheck> restore(const DumpInfo& dump, const ConnectionProfile& profile,
                                    const RestoreOptions& options) {
    Checks checks;
    checkDump(dump, checks);
    checkShell(checks);
    std::shared_ptr<MySQLClient> client;
    try {
        client = MySQLClient::connect(profile, std::nullopt, std::nullopt);
    } catch (const std::exception& e) {
        checks.push_back(cantConnect(e.what()));
        return checks;
    }
    // Closes the session on a normal return and on a throw alike. Declared after client, it is
    // destroyed first, while its reference still points to a live object.
    struct Closer {
        MySQLClient& c;
        ~Closer() { c.close(); }
    } closer{*client};
    try {
        const std::string serverVersion = checkServer(*client, profile, checks);
        checkVersion(dump, serverVersion, checks);
        checkBinlog(*client, options, checks);
        checkExisting(*client, dump, options, checks);
    } catch (const Unreachable& stop) {
        checks.push_back(cantConnect(stop.why));
    }
    return checks;
}

}  // namespace quarn::Preflight
