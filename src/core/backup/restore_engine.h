#pragma once
// One restore of a MySQL Shell dump, from a local folder or a bucket prefix, into the server of a
// saved connection: the running and final run records, the resumable progress file, replacement of
// existing schemas after a safety backup, the load, and one retry with binary logging left on when
// the account may not switch it off. A restore that would write a system schema, or replace schemas
// for a load that could not run as asked, is refused before anything changes. A progress file is
// resumed only by a load of the same dump, target and options; any other is set aside beside it.
// run() never throws. Stateless.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/backup/restore_planner.h"
#include "core/backup/shell_progress.h"
#include "core/model/cloud_target.h"
#include "core/model/connection.h"
#include "core/model/restore_options.h"
#include "core/model/run_record.h"

namespace quarn {

class ShellRun;

namespace RestoreEngine {

using StartHandler = std::function<void(const RunRecord&)>;

inline constexpr std::string_view binlogRetryPhase = "Retrying with binary logging on";
inline constexpr std::string_view binlogNote =
    "Binary logging stayed on: this account can't change sql_log_bin. Grant SESSION_VARIABLES_ADMIN for "
    "faster "
    "restores.";
inline constexpr std::string_view failedMessage = "Restore failed.";
inline constexpr std::string_view resumeNote = " Progress was saved \u2014 you can resume.";
inline constexpr std::string_view stoppedMessage = "Stopped.";
inline constexpr std::string_view stoppedResumeNote = " Progress was saved \u2014 resume any time.";
inline constexpr std::string_view binlogLogSuffix = "-binlog";

// `dump`: the dump folder, or for a bucket dump its "s3://bucket/prefix" address; `cloud` and
// `cloudKey` (the dump's key prefix) load it from the bucket.
// `onProgress` and `onStart` may be called from other threads; `runner.cancel()` stops the run.
RunRecord run(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options,
              ShellRun& runner, const std::optional<CloudTarget>& cloud,
              const std::optional<std::string>& cloudKey, const ProgressHandler& onProgress,
              const StartHandler& onStart = {}) noexcept;

// "restore-progress/<24 hex digits>.json" for this dump, server and target schema.
std::filesystem::path progressFile(const std::string& dump, const ConnectionProfile& profile,
                                   const RestoreOptions& options);
// The progress file exists and is not empty.
bool canResume(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options);
// "sql_log_bin", or "1227" with "VARIABLES_ADMIN" in any letter case.
bool isBinlogPrivilegeError(std::string_view message);

}  // namespace RestoreEngine
}  // namespace quarn
