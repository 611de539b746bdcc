#pragma once
// One backup job from start to end: where the dump goes, the running and final run records, storage
// preparation, MySQL Shell with the connection's password, the two retries, the completeness test,
// retention and alerts. run() never throws: every failure ends in the returned record. Stateless;
// several runs may proceed at once, each with its own ShellRun.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/backup/shell_progress.h"
#include "core/model/backup_job.h"
#include "core/model/connection.h"
#include "core/model/date.h"
#include "core/model/run_record.h"

namespace quarn {

class ShellRun;

namespace BackupEngine {

// Dump folder names: "yyyy-MM-dd'T'HH-mm-ss" in the current local time zone (TZ).
class StampFormat {
  public:
    std::string string(Date date) const;
    std::optional<Date> date(std::string_view text) const;
};
const StampFormat& stampFormat();

// Where one backup run's dump goes — a folder in the job's local folder, or a key prefix in the
// job's bucket — and what the run does with it: prepare, remove a partial dump, test completeness,
// measure, prune old dumps. A value; the bucket side makes a fresh S3Client per call, with the
// secret key the run read (or, without one, the keychain's).
struct Storage {
    BackupJob job;
    // Local: the dump folder's absolute path. Bucket: the dump's key prefix (no leading or trailing "/").
    std::string output;
    // The bucket's secret key, read once by the run; none: each request reads the keychain.
    std::optional<std::string> cloudSecret = std::nullopt;

    // Local: creates the job folder and wants 512 MiB free; bucket: checks the bucket answers.
    void prepare() const;
    // Removes what a failed or cancelled dump left; never fails.
    void removePartial() const noexcept;
    // The dump has its "@.done.json" (its content is not read).
    bool isComplete() const;
    // Bytes the dump occupies (every object under its prefix, at any depth, for a bucket).
    std::int64_t size() const;
    // Prunes the job's old complete dumps by its retention policy.
    void applyRetention() const;

    bool operator==(const Storage&) const = default;
};

inline constexpr std::int64_t minimumFreeBytes = 536870912;  // 512 MiB
// Throws QuarnError::preflight "Less than 512 MB free on the backup disk." below the minimum; an
// unknown figure passes.
void requireFreeSpace(std::optional<std::int64_t> available);

using ProgressHandler = std::function<void(const ShellProgress&)>;
using StartHandler = std::function<void(const RunRecord&)>;

inline constexpr std::string_view consistencyRetryPhase = "Retrying without the lock consistency check";
inline constexpr std::string_view threadsRetryPhase = "Connection dropped \u2014 retrying with 2 threads";
inline constexpr std::string_view consistencyRetryNote =
    "The server was busy while locking, so the extra consistency check was skipped. InnoDB tables are from "
    "one consistent snapshot. Grant RELOAD (or BACKUP_ADMIN) to avoid this.";
inline constexpr std::string_view threadsRetryNote =
    "The server dropped a connection with more threads, so this backup used 2. Set Threads to 2 in the job's "
    "Advanced settings to make it the default.";
inline constexpr std::string_view connectionHint =
    " \u2014 the server or a proxy keeps closing long reads. Ask the host to raise net_write_timeout / proxy "
    "idle timeout, or back up from a machine closer to the database.";
inline constexpr std::string_view incompleteMessage = "Dump did not complete. See the log for details.";
inline constexpr std::string_view pruningFailureLead = "Old backups weren't pruned: ";
inline constexpr std::string_view retrySuffix = "-retry";

// `onProgress` and `onStart` may be called from other threads; `runner.cancel()` from any thread
// ends the run as cancelled.
RunRecord run(const BackupJob& job, const ConnectionProfile& profile, bool scheduled, ShellRun& runner,
              const ProgressHandler& onProgress, const StartHandler& onStart = {}) noexcept;

// The first of name, name-2, name-3, ... that does not exist in the folder; creates nothing.
std::filesystem::path uniqueFolder(const std::filesystem::path& in, const std::string& named);
// The first of the same names that this call could create (mkdir, so two runs never get one folder);
// the job folder is created first. Throws the file system's error when nothing could be created.
std::filesystem::path reserveFolder(const std::filesystem::path& in, const std::string& named);

// The dump threads for a job that asks for 0: 4 online, the larger of 4 and `cores` locally.
std::int64_t autoThreads(const ConnectionProfile& profile, std::int64_t cores);
// A failed lock consistency check ("Consistency check has failed", "Unable to lock tables"), any case.
bool isConsistencyFailure(std::string_view error);

}  // namespace BackupEngine
}  // namespace quarn
