#include "core/backup/restore_preflight.h"

#include <memory>

#include "core/backup/mysql_shell.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"

namespace quarn::Preflight {

namespace {

using Level = PreflightCheck::Level;

PreflightCheck cantConnect(const std::string& why) {
    return {"Can't connect", why, Level::blocker, std::nullopt};
}

// One server variable; none when the server has no such variable (MariaDB and MySQL before 8.0.30
// have no innodb_redo_log_capacity, for one), so a missing variable never reads as unreachable.
std::optional<std::string> variable(MySQLClient& client, std::string_view name, bool& failed,
                                    std::string& why) {
    try {
        const auto rows = client.query("SELECT @@" + std::string(name), 50000).rows;
        if (rows.empty() || rows[0].empty()) return std::nullopt;
        return rows[0][0];
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // 1193: Unknown system variable.
        if (text.find("1193") != std::string::npos ||
            text.find("nknown system variable") != std::string::npos)
            return std::nullopt;
        failed = true;
        why = text;
        return std::nullopt;
    }
}

}  // namespace

std::vector<PreflightCheck> restore(const DumpInfo& dump, const ConnectionProfile& profile,
                                    const RestoreOptions& options) {
    std::vector<PreflightCheck> checks;
    if (!dump.complete)
        checks.push_back({"Dump is incomplete",
                          "@.done.json is missing \u2014 this dump may have been interrupted.",
                          Level::blocker, std::nullopt});
    try {
        (void)MySQLShell::locate();
    } catch (...) {
        checks.push_back(
            {"MySQL Shell missing", QuarnError::shellNotFound().what(), Level::blocker, std::nullopt});
    }

    std::shared_ptr<MySQLClient> client;
    try {
        client = MySQLClient::connect(profile, std::nullopt, std::nullopt);
    } catch (const std::exception& e) {
        checks.push_back(cantConnect(e.what()));
        return checks;
    }
    struct Closer {
        MySQLClient& c;
        ~Closer() { c.close(); }
    } closer{*client};

    // Server facts, one variable at a time.
    bool failed = false;
    std::string why;
    const auto version = variable(*client, "version", failed, why);
    if (failed) {
        checks.push_back(cantConnect(why));
        return checks;
    }
    const auto localInfile = variable(*client, "local_infile", failed, why);
    if (failed) {
        checks.push_back(cantConnect(why));
        return checks;
    }
    const std::string serverVersion = version.value_or("?");
    checks.push_back({"Connected to MySQL " + serverVersion, profile.displayName(), Level::ok, std::nullopt});
    if (localInfile && *localInfile == "1")
        checks.push_back(
            {"local_infile is ON", "Parallel data loading is allowed.", Level::ok, std::nullopt});
    else
        checks.push_back(
            {"local_infile is OFF",
             "MySQL Shell loads data with LOAD DATA LOCAL INFILE, which the server currently rejects.",
             Level::blocker, std::string("SET GLOBAL local_infile = ON")});

    if (dump.serverVersion) {
        std::string major;
        for (std::size_t start = 0; start <= dump.serverVersion->size();) {
            const auto dot = dump.serverVersion->find('.', start);
            const auto piece =
                dump.serverVersion->substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (!piece.empty()) {
                major = piece;
                break;
            }
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        if (!major.empty() && !serverVersion.starts_with(major))
            checks.push_back(
                {"Version change " + *dump.serverVersion + " \u2192 " + serverVersion,
                 "Cross-version loads usually work; enable \u201CIgnore version\u201D if MySQL Shell "
                 "refuses.",
                 Level::warning, std::nullopt});
    }

    if (options.skipBinlog) {
        try {
            client->query("SET SESSION sql_log_bin = @@SESSION.sql_log_bin", 50000);
        } catch (...) {
            checks.push_back(
                {"Binary log will stay on",
                 "This account can't change sql_log_bin (needs SESSION_VARIABLES_ADMIN), so Quarn "
                 "restores with binary logging on. It works, just slower \u2014 and replicas will "
                 "receive the data.",
                 Level::warning, std::nullopt});
        }
    }

    try {
        if (!options.targetSchema.empty()) {
            const auto rows =
                client
                    ->query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                                SQL::literal(std::string_view(options.targetSchema)),
                            50000)
                    .rows;
            const bool absent = !rows.empty() && !rows[0].empty() && rows[0][0] && *rows[0][0] == "0";
            if (!absent)
                checks.push_back({"`" + options.targetSchema + "` already exists",
                                  "Existing tables with the same names will cause the load to stop unless "
                                  "\u201CIgnore existing objects\u201D is on.",
                                  Level::warning, std::nullopt});
        } else if (!dump.schemas.empty()) {
            std::string list;
            for (const auto& s : dump.schemas)
                list += (list.empty() ? "" : ",") + SQL::literal(std::string_view(s));
            const auto rows =
                client
                    ->query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN (" +
                                list + ")",
                            50000)
                    .rows;
            std::vector<std::string> found;
            for (const auto& row : rows)
                if (!row.empty() && row[0]) found.push_back(*row[0]);
            if (!found.empty()) {
                std::string names;
                for (const auto& n : found) names += (names.empty() ? "" : ", ") + n;
                checks.push_back({std::to_string(found.size()) + " database" +
                                      (found.size() == 1 ? "" : "s") + " already exist",
                                  names, Level::warning, std::nullopt});
            }
        }
    } catch (const std::exception& e) {
        checks.push_back(cantConnect(e.what()));
    }
    return checks;
}

}  // namespace quarn::Preflight
