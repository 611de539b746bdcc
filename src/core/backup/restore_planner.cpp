/*
 * Works out which schemas a restore loads, writes and replaces, and carries out the replacement.
 * The RestorePlanner functions read the server's schemas and judge names; the RestoreEngine
 * functions combine the dump's schema names with the options. prepareReplacement() joins the two:
 * it checks the request, reads the server's list, backs up the schemas that would be overwritten
 * and only then drops them. Name comparisons against the server go through ServerSchemas::key(),
 * so that letter case counts exactly when it does on the server.
 */
#include "core/backup/restore_planner.h"

#include <charconv>

#include "core/backup/backup_engine.h"
#include "core/backup/dump_metadata.h"
#include "core/backup/shell_run.h"
#include "core/model/backup_job.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"
#include "platform/text_join.h"
#include "platform/unicode_text.h"

namespace quarn {

namespace {

// Anything that isn't a whole number fitting `Int` gives 0: "12" gives 12, while a null cell,
// "12.5" and an overflowing value all give 0.
template <typename Int>
Int parsedInteger(const std::optional<std::string>& cell) {
    if (!cell) return 0;
    std::string_view text = *cell;
    // std::from_chars accepts a minus sign but no plus sign, so "+12" would otherwise count as
    // unreadable.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    Int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

ShellProgress phase(std::string text) {
    ShellProgress p;
    p.phase = std::move(text);
    return p;
}

}  // namespace

// ---- RestorePlanner --------------------------------------------------------------------------------

namespace RestorePlanner {

// The left join keeps schemas without tables, which come out with 0 tables and 0 bytes. The map's
// key is the lower-case name, while `name` inside the entry keeps the server's spelling.
std::map<std::string, TargetSchemaInfo> schemas(MySQLClient& client) {
    const auto result = client.query(
        "SELECT S.SCHEMA_NAME, COUNT(T.TABLE_NAME), COALESCE(SUM(T.DATA_LENGTH + T.INDEX_LENGTH), 0) FROM "
        "information_schema.SCHEMATA S LEFT JOIN information_schema.TABLES T ON T.TABLE_SCHEMA = "
        "S.SCHEMA_NAME "
        "GROUP BY S.SCHEMA_NAME",
        50000);
    std::map<std::string, TargetSchemaInfo> out;
    for (const auto& row : result.rows) {
        if (row.empty() || !row[0]) continue;
        TargetSchemaInfo info;
        info.name = *row[0];
        info.tables = row.size() > 1 ? parsedInteger<std::int64_t>(row[1]) : 0;
        info.bytes = row.size() > 2 ? parsedInteger<std::int64_t>(row[2]) : 0;
        // The key is worked out before the assignment moves `info`, so the name is still there
        // when it is lower-cased.
        out[platform::lowercased(info.name)] = std::move(info);
    }
    return out;
}

// Tries the name itself, then "_restored", then numbers from 2: with "shop" and "Shop_Restored"
// taken, "shop" becomes "shop_restored_2". Letter case is ignored, so the suggestion also suits
// servers that don't tell case apart. The loop ends because `existing` is finite.
std::string suggestedName(const std::string& name, const std::set<std::string>& existing) {
    std::set<std::string> taken;
    for (const auto& e : existing) taken.insert(platform::lowercased(e));
    auto isFree = [&](const std::string& candidate) {
        return !taken.contains(platform::lowercased(candidate));
    };
    if (isFree(name)) return name;
    if (isFree(name + "_restored")) return name + "_restored";
    for (long n = 2;; ++n) {
        std::string candidate = name + "_restored_" + std::to_string(n);
        if (isFree(candidate)) return candidate;
    }
}

// Only the ends are checked for spaces: "my shop" passes, " shop" doesn't. The empty name must be
// refused first, as front() and back() need at least one character. The limit of 64 counts
// characters as a reader sees them, not bytes.
bool isValidName(std::string_view name) {
    if (name.empty()) return false;
    if (name.find_first_of("/\\.") != std::string_view::npos) return false;
    const std::u32string text = platform::codePoints(name);
    if (platform::isHorizontalSpace(text.front()) || platform::isHorizontalSpace(text.back())) return false;
    if (platform::graphemeCount(name) > 64) return false;
    return true;
}

bool isSystemSchema(std::string_view name) {
    const std::string lower = platform::lowercased(name);
    return lower == "mysql" || lower == "sys" || lower == "performance_schema" ||
           lower == "information_schema";
}

// A setting of "1" or "2" makes ignoresCase true, "0" leaves it false. The names keep the server's
// spelling; callers compare them through key().
ServerSchemas serverSchemas(MySQLClient& client) {
    ServerSchemas out;
    // Unknown counts as exact: a name is then never taken for another one.
    const auto rule = client.query("SELECT @@lower_case_table_names", 50000).rows;
    out.ignoresCase = !rule.empty() && !rule[0].empty() && rule[0][0] && *rule[0][0] != "0";
    for (const auto& row : client.query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA", 50000).rows)
        if (!row.empty() && row[0]) out.names.push_back(*row[0]);
    return out;
}

}  // namespace RestorePlanner

// For comparing only, not for use in SQL. With ignoresCase, "Shop" and "shop" share one key;
// without it they are two schemas.
std::string ServerSchemas::key(std::string_view name) const {
    return ignoresCase ? platform::lowercased(name) : std::string(name);
}

// ---- RestoreEngine: targets and replacement ----------------------------------------------------------

namespace RestoreEngine {

// The target schema wins over the include list, and that over the dump's own names. The include
// list is returned unfiltered, so it may hold names that the dump lacks, unlike the result of
// loadedSchemas().
std::vector<std::string> targetSchemas(const std::vector<std::string>& dumpSchemas,
                                       const RestoreOptions& options) {
    if (!options.targetSchema.empty()) return {options.targetSchema};
    if (!options.includeSchemas.empty()) return options.includeSchemas;
    return dumpSchemas;
}

// Keeps the include list's order and drops repeats and names that the dump lacks: for a dump of a
// and b, including b, x, a, b gives b, a. Names must match the dump's letter case exactly.
std::vector<std::string> loadedSchemas(const std::vector<std::string>& dumpSchemas,
                                       const RestoreOptions& options) {
    if (options.includeSchemas.empty()) return dumpSchemas;
    const std::set<std::string> inDump(dumpSchemas.begin(), dumpSchemas.end());
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& name : options.includeSchemas)
        if (inDump.contains(name) && seen.insert(name).second) out.push_back(name);
    return out;
}

// Returns the reason to refuse, or nothing when the replacement may go on. A misspelt include
// would otherwise be left out silently by loadedSchemas(). A dump of three schemas with a target
// and no include list is refused too, since all three would land in one schema.
std::optional<std::string> replacementRefusal(const std::vector<std::string>& dumpSchemas,
                                              const RestoreOptions& options) {
    const std::set<std::string> inDump(dumpSchemas.begin(), dumpSchemas.end());
    std::vector<std::string> missing;
    for (const auto& name : options.includeSchemas)
        if (!inDump.contains(name)) missing.push_back(name);
    if (!missing.empty())
        return "The dump does not hold " + platform::joined(missing, ", ") + ", so nothing was replaced.";
    const auto loaded = loadedSchemas(dumpSchemas, options).size();
    if (!options.targetSchema.empty() && loaded != 1)
        return "A target schema takes exactly one schema of the dump, but " + std::to_string(loaded) +
               " would be loaded, so nothing was replaced: include only the schema to load.";
    return std::nullopt;
}

// Only schemas that are both written by the load and present on the server are returned, in the
// dump's or target's spelling. If the load writes shop and crm, and a server that ignores case has
// Shop and sys, the result is shop alone.
std::vector<std::string> replaceList(const std::vector<std::string>& dumpSchemas,
                                     const RestoreOptions& options, const ServerSchemas& existing) {
    const auto loaded = loadedSchemas(dumpSchemas, options);
    // A target schema receives the loaded schema; otherwise the loaded schemas keep their names.
    std::vector<std::string> written;
    // With a target but nothing to load, `written` stays empty, so the target isn't listed for
    // dropping when no data would take its place.
    if (options.targetSchema.empty())
        written = loaded;
    else if (!loaded.empty())
        written = {options.targetSchema};
    std::set<std::string> onServer;
    for (const auto& name : existing.names) onServer.insert(existing.key(name));
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& name : written) {
        const std::string key = existing.key(name);
        // Skips system schemas, names with nothing on the server to replace, and names whose key
        // was already taken, which would otherwise be dropped twice.
        if (RestorePlanner::isSystemSchema(name) || !onServer.contains(key) || !seen.insert(key).second)
            continue;
        out.push_back(name);
    }
    return out;
}

// The map from schemas() doesn't carry the server's case rule, so case is ignored here. On a
// server that tells case apart, this may list a schema that the other overload leaves out; the
// actual drop uses that other one.
std::vector<std::string> replaceList(const std::vector<std::string>& dumpSchemas,
                                     const RestoreOptions& options,
                                     const std::map<std::string, TargetSchemaInfo>& existing) {
    ServerSchemas names;
    names.ignoresCase = true;
    for (const auto& [key, info] : existing) names.names.push_back(info.name);
    return replaceList(dumpSchemas, options, names);
}

// Returns nothing when no schema needs replacing, otherwise the note on the safety backup. Every
// check and the backup itself come before the first DROP, so an exception up to that point leaves
// the existing schemas in place.
std::optional<std::string> prepareReplacement(const std::vector<std::string>& dumpSchemas,
                                              const ConnectionProfile& profile, const RestoreOptions& options,
                                              ShellRun& runner, const ProgressHandler& onProgress,
                                              std::optional<std::string>* noteOut) {
    // Calling an empty std::function throws, so the handler is tested first.
    auto report = [&](std::string text) {
        if (onProgress) onProgress(phase(std::move(text)));
    };
    if (auto why = replacementRefusal(dumpSchemas, options)) throw QuarnError::preflight(std::move(*why));
    auto client = MySQLClient::connect(profile, std::nullopt, std::nullopt);
    // Closes the connection on every way out, exceptions included. It is declared after `client`,
    // so it is destroyed first, while the client still exists.
    struct Closer {
        MySQLClient& c;
        ~Closer() { c.close(); }
    } closer{*client};

    const auto replace = replaceList(dumpSchemas, options, RestorePlanner::serverSchemas(*client));
    if (replace.empty()) return std::nullopt;
    // Dropping without a copy to go back to would lose the data for good.
    if (options.safetyBackupFolder.empty()) throw QuarnError::preflight(std::string(safetyFolderMissing));

    report(std::string(safetyBackupPhase));
    BackupJob job;
    job.id = UUID::random();
    job.name = "Before restore " + platform::joined(replace, ", ");
    job.connectionID = profile.id;
    // The backup's scope is the very list that is dropped below, so no schema is dropped that the
    // backup wasn't asked to hold.
    job.scope = BackupScope::schemas(replace);
    job.destination = options.safetyBackupFolder;
    job.options.threads = BackupEngine::autoThreads(profile, activeProcessorCount());
    job.options.compression = Compression::zstd;
    job.options.compressionLevel = 1;
    job.options.bytesPerChunk = "64M";
    job.options.consistent = true;
    job.options.skipConsistencyChecks = false;
    // DROP DATABASE removes a schema's routines, events and triggers along with its tables, so the
    // copy has to include them.
    job.options.includeUsers = job.options.includeRoutines = job.options.includeEvents =
        job.options.includeTriggers = true;
    job.options.checksum = true;
    job.options.maxRate.clear();
    job.options.excludeTables.clear();
    job.schedule = Schedule::manual();
    job.retention.keepLast = 0;
    job.enabled = true;
    job.cloud.reset();
    // Runs on the restore's own runner, so cancelling that runner reaches the backup as well. The
    // empty start handler keeps the backup's running record from being taken for the restore's.
    const RunRecord backup =
        BackupEngine::run(job, profile, false, runner, onProgress, [](const RunRecord&) {});
    // Only a dump that finished whole is a copy to go back to.
    if (backup.status != RunRecord::Status::succeeded || !DumpInspector::isComplete(backup.path))
        throw QuarnError::preflight(std::string(safetyFailedLead) +
                                    (backup.status == RunRecord::Status::succeeded
                                         ? std::string(BackupEngine::incompleteMessage)
                                         : backup.message.value_or("unknown error")));
    std::string note = "Previous data was backed up to " + backup.path + " before replacing.";
    // Handed out before the first DROP: if dropping the second of two schemas fails, the first is
    // already gone, and the caller needs the backup's path although this function throws.
    if (noteOut) *noteOut = note;

    report("Dropping " + platform::joined(replace, ", "));
    // MySQL commits each DROP at once, so earlier drops can't be rolled back when a later one
    // fails.
    for (const auto& name : replace) client->query("DROP DATABASE " + SQL::ident(name), 50000);
    return note;
}

}  // namespace RestoreEngine
}  // namespace quarn
