#pragma once
// Where one backup run's dump goes — a folder in the job's local folder, or a key prefix in the
// job's bucket — and what the run does with it: prepare, remove a partial dump, test completeness,
// measure, prune old dumps. Also the local dump catalog and keep-last retention of a job folder.
// Values and stateless namespaces; the bucket side makes a fresh S3Client (keychain secret) per call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/dump_metadata.h"
#include "core/model/backup_job.h"

namespace quarn {

namespace BackupEngine {

struct Storage {
    BackupJob job;
    // Local: the dump folder's absolute path. Bucket: the dump's key prefix (no leading or trailing "/").
    std::string output;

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

}  // namespace BackupEngine

namespace BackupCatalog {
// The dumps directly inside a job folder, newest first (equal dates keep listing order); never fails.
std::vector<DumpInfo> dumps(const std::filesystem::path& jobFolder);
}  // namespace BackupCatalog

namespace Retention {
// Removes the complete dumps beyond the newest keepLast; incomplete dumps and other entries stay.
void apply(const RetentionPolicy& policy, const std::filesystem::path& jobFolder) noexcept;
}  // namespace Retention

}  // namespace quarn
