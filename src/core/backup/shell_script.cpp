/*
 * Builds the JavaScript text for MySQL Shell's dump, load and table import utilities. Each builder
 * fills one options object, composes a utility call that refers to it as `opts`, and hands both to
 * wrap(), which declares that constant and adds the marker lines. Options are assigned in order,
 * so a later assignment replaces an earlier one under the same key. Nothing is executed here and
 * no state is kept.
 */
#include "core/backup/shell_script.h"

#include <type_traits>
#include <variant>

#include "core/model/backup_job.h"
#include "core/model/cloud_target.h"
#include "core/model/restore_options.h"

namespace quarn::ShellScript {

using Json = nlohmann::json;

std::string json(const Json& value) {
    // nlohmann keeps object keys sorted (std::map) and never escapes the solidus.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `call` is pasted in as code, so callers must pass every value in it through json(), which quotes
// and escapes it. The rethrow after the error marker keeps the failure visible to MySQL Shell
// itself; ShellRun::run accepts a run only with exit status 0 and the OK marker seen.
std::string wrap(const Json& opts, std::string_view call) {
    std::string s;
    s += "const opts = " + json(opts) + ";\n";
    s += "try {\n";
    s += "  ";
    s += call;
    s += ";\n";
    s += "  println(" + json(std::string(okMarker)) + ");\n";
    s += "} catch (e) {\n";
    s += "  println(" + json(std::string(errorMarker)) + " + (e.message || String(e)));\n";
    s += "  throw e;\n";
    s += "}\n";
    return s;
}

namespace {

// Anything but an object becomes an empty one, because assigning by string key to a JSON array or
// string throws.
Json startingOptions(const std::optional<CloudTarget>& cloud) {
    if (!cloud) return Json::object();
    Json base = cloud->shellOptions();
    return base.is_object() ? base : Json::object();
}

}  // namespace

std::string dump(const BackupScope& scope, const std::string& to, const DumpOptions& options,
                 const std::optional<CloudTarget>& cloud) {
    Json opts = startingOptions(cloud);
    // Same rule as the job's automatic thread count, for whatever value below 1 still arrives.
    opts["threads"] = options.resolvedThreads();
    opts["consistent"] = options.consistent;
    opts["skipConsistencyChecks"] = options.skipConsistencyChecks;
    opts["showProgress"] = true;
    opts["checksum"] = options.checksum;
    // The level is joined to the algorithm's name, so level 3 ends the value in ";level=3"; "none"
    // takes no level.
    opts["compression"] = options.compression == Compression::none
                              ? std::string("none")
                              : std::string(rawValue(options.compression)) +
                                    ";level=" + std::to_string(options.compressionLevel);
    opts["triggers"] = options.includeTriggers;
    // Without a chunk size, chunking is switched off explicitly, since the utility splits tables
    // by default.
    if (!options.bytesPerChunk.empty())
        opts["bytesPerChunk"] = options.bytesPerChunk;
    else
        opts["chunking"] = false;
    if (!options.maxRate.empty()) opts["maxRate"] = options.maxRate;
    // util.dumpTables gets its tables by name and rejects excludeTables, so the exclusions are
    // dropped for that scope.
    const bool tablesScope = std::holds_alternative<BackupScope::Tables>(scope.value);
    if (!options.excludeTables.empty() && !tablesScope) opts["excludeTables"] = options.excludeTables;

    std::string call;
    // Each utility refuses options it doesn't know, so users, routines and events are added only
    // where accepted. This must precede wrap(), which serialises opts.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, BackupScope::Instance>) {
                opts["users"] = options.includeUsers;
                opts["routines"] = options.includeRoutines;
                opts["events"] = options.includeEvents;
                call = "util.dumpInstance(" + json(to) + ", opts)";
            } else if constexpr (std::is_same_v<S, BackupScope::Schemas>) {
                opts["routines"] = options.includeRoutines;
                opts["events"] = options.includeEvents;
                call = "util.dumpSchemas(" + json(s.names) + ", " + json(to) + ", opts)";
            } else {
                call =
                    "util.dumpTables(" + json(s.schema) + ", " + json(s.tables) + ", " + json(to) + ", opts)";
            }
        },
        scope.value);
    return wrap(opts, call);
}

std::string load(const std::string& from, const std::string& progressFile, const RestoreOptions& options,
                 const std::optional<CloudTarget>& cloud) {
    Json opts = startingOptions(cloud);
    opts["threads"] = options.resolvedThreads();
    opts["showProgress"] = true;
    opts["progressFile"] = progressFile;
    opts["resetProgress"] = options.startOver;
    opts["deferTableIndexes"] = std::string(rawValue(options.deferIndexes));
    // This option takes a word, not a boolean.
    opts["analyzeTables"] = options.analyzeTables ? "on" : "off";
    opts["skipBinlog"] = options.skipBinlog;
    opts["ignoreVersion"] = options.ignoreVersion;
    opts["ignoreExistingObjects"] = options.ignoreExistingObjects;
    opts["loadUsers"] = options.loadUsers;
    // A grant the server refuses is skipped instead of ending the load.
    opts["handleGrantErrors"] = "ignore";
    // Left out when empty, so the dump's own schema names apply.
    if (!options.targetSchema.empty()) opts["schema"] = options.targetSchema;
    if (!options.includeSchemas.empty()) opts["includeSchemas"] = options.includeSchemas;
    return wrap(opts, "util.loadDump(" + json(from) + ", opts)");
}

std::string importTable(const std::string& file, const std::string& schema, const std::string& table,
                        const std::string& dialect, bool skipHeader, const std::vector<std::string>& columns,
                        bool replaceDuplicates, int threads) {
    Json opts = Json::object();
    opts["schema"] = schema;
    opts["table"] = table;
    opts["dialect"] = dialect;
    opts["skipRows"] = skipHeader ? 1 : 0;
    // Zero and negative counts become 1, so -2 gives one thread.
    opts["threads"] = threads < 1 ? 1 : threads;
    opts["showProgress"] = true;
    opts["replaceDuplicates"] = replaceDuplicates;
    // Without a list, the file's fields fill the table's columns in order.
    if (!columns.empty()) opts["columns"] = columns;
    return wrap(opts, "util.importTable(" + json(file) + ", opts)");
}

}  // namespace quarn::ShellScript
