#pragma once
// Planning a restore: which schemas a load writes, which of them the target server already has,
// a name for a restored copy that collides with none, the schema-name rule, and replacing existing
// schemas after a safety backup. Stateless; the session given to schemas() stays the caller's.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/shell_progress.h"
#include "core/model/connection.h"
#include "core/model/restore_options.h"

namespace quarn {

class MySQLClient;
class ShellRun;

// One schema that exists on the target server.
struct TargetSchemaInfo {
    std::string name;  // as the server spells it
    std::int64_t tables = 0;
    std::int64_t bytes = 0;  // data and index length

    bool isEmpty() const { return tables == 0; }
    bool operator==(const TargetSchemaInfo&) const = default;
    auto operator<=>(const TargetSchemaInfo&) const = default;
};

// The schema names of a server and how it compares them: exactly, or ignoring letter case when its
// lower_case_table_names is not 0.
struct ServerSchemas {
    std::vector<std::string> names;
    bool ignoresCase = false;

    // The text two names share exactly when the server takes them for one schema.
    std::string key(std::string_view name) const;
};

namespace RestorePlanner {

// Every schema of the server by its lower-cased name. Throws the session's error.
std::map<std::string, TargetSchemaInfo> schemas(MySQLClient& client);
// `name` when no existing name equals it ignoring case, else name_restored, name_restored_2, ...
std::string suggestedName(const std::string& name, const std::set<std::string>& existing);
// Not empty, at most 64 characters, no "/", "\" or ".", no white space at either end.
bool isValidName(std::string_view name);
// The schemas a restore never writes or drops.
bool isSystemSchema(std::string_view name);
// Every schema of the server as it spells it, and its name-case rule. Throws the session's error.
ServerSchemas serverSchemas(MySQLClient& client);

}  // namespace RestorePlanner

namespace RestoreEngine {

using ProgressHandler = std::function<void(const ShellProgress&)>;

inline constexpr std::string_view safetyBackupPhase = "Backing up current data before replacing";
inline constexpr std::string_view safetyFailedLead = "Safety backup failed, so nothing was replaced: ";
inline constexpr std::string_view safetyFolderMissing =
    "Existing schemas are replaced only after a safety backup, so nothing was replaced: choose a "
    "safety-backup "
    "folder, or turn off replacing existing schemas.";

// The schemas the load writes: the target schema alone when set, else the included schemas, else
// the dump's own list.
std::vector<std::string> targetSchemas(const std::vector<std::string>& dumpSchemas,
                                       const RestoreOptions& options);

// The dump's schemas the load reads: those named by the included schemas, matched exactly as the
// load utility filters, or all of them.
std::vector<std::string> loadedSchemas(const std::vector<std::string>& dumpSchemas,
                                       const RestoreOptions& options);

// Why the load could not run as asked, so that nothing may be replaced for it: an included schema
// the dump does not hold, or a target schema for other than exactly one loaded schema. None when
// it can run.
std::optional<std::string> replacementRefusal(const std::vector<std::string>& dumpSchemas,
                                              const RestoreOptions& options);

// The existing schemas a replacement drops: of the schemas the load writes, those the server has,
// never a system schema; in the order of the target list and its letter case. An included name
// counts only when the dump holds it.
std::vector<std::string> replaceList(const std::vector<std::string>& dumpSchemas,
                                     const RestoreOptions& options, const ServerSchemas& existing);
// The same over the planner's map, whose keys ignore letter case.
std::vector<std::string> replaceList(const std::vector<std::string>& dumpSchemas,
                                     const RestoreOptions& options,
                                     const std::map<std::string, TargetSchemaInfo>& existing);

// Backs up, then drops the schemas of replaceList() on the profile's server. Returns the note on
// where the safety backup went, or none when nothing had to be replaced. Throws
// QuarnError::preflight when the load could not run as asked, there is no safety-backup folder or
// the safety backup did not finish complete (nothing dropped then), and the session's error of the
// connect, schema query or a drop.
// `noteOut`, when given, receives the note as soon as the safety backup is done, so a caller still
// knows it when a drop fails.
std::optional<std::string> prepareReplacement(const std::vector<std::string>& dumpSchemas,
                                              const ConnectionProfile& profile, const RestoreOptions& options,
                                              ShellRun& runner, const ProgressHandler& onProgress,
                                              std::optional<std::string>* noteOut = nullptr);

}  // namespace RestoreEngine
}  // namespace quarn
