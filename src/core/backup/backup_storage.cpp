/*
 * Carries out the storage steps of one run, in the bucket through S3Client or on the local disk,
 * and lists and prunes the dumps in a local job folder. A run calls prepare before dumping and
 * removePartial after a failed attempt; after a successful one it calls isComplete, then size,
 * then applyRetention. Local pruning depends on the catalog's newest-first order.
 */
#include "core/backup/backup_storage.h"

#include <algorithm>
#include <system_error>

#include "core/backup/backup_engine.h"
#include "core/backup/cloud_catalog.h"
#include "core/backup/s3_client.h"
#include "core/storage/quarn_error.h"

namespace quarn {
namespace fs = std::filesystem;

namespace BackupEngine {

void requireFreeSpace(std::optional<std::int64_t> available) {
    // The minimum itself passes: 536870912 bytes is accepted, 536870911 throws.
    if (available && *available < minimumFreeBytes)
        throw QuarnError::preflight("Less than 512 MB free on the backup disk.");
}

void Storage::prepare() const {
    if (job.cloud) {
        S3Client(*job.cloud, cloudSecret).check();
        return;
    }
    fs::path folder = job.jobFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists sets no error, so repeated runs of a job pass here.
    if (ec) throw fs::filesystem_error("Could not create the backup folder", folder, ec);
    requireFreeSpace(DiskSpace::available(folder));
}

void Storage::removePartial() const noexcept {
    try {
        if (job.cloud) {
            // The slash confines the deletion to this dump: a bare "p/x" would also match the keys
            // under "p/x-2".
            S3Client(*job.cloud, cloudSecret).deleteAll(output + "/");
            return;
        }
        std::error_code ec;
        fs::remove_all(output, ec);
    } catch (...) {
        // Clean-up after a failure must not hide the failure itself.
    }
}

bool Storage::isComplete() const {
    if (job.cloud) return S3Client(*job.cloud, cloudSecret).exists(output + "/@.done.json");
    return DumpInspector::isComplete(output);
}

std::int64_t Storage::size() const {
    if (job.cloud) {
        std::int64_t total = 0;
        for (const auto& o : S3Client(*job.cloud, cloudSecret).list(output + "/").objects) total += o.size;
        return total;
    }
    return DiskSpace::size(output);
}

// Failures surface differently: bucket pruning may throw, and the run adds that text to a
// succeeded record, while local pruning drops its errors.
void Storage::applyRetention() const {
    if (job.cloud) {
        CloudCatalog::applyRetention(job.retention, job, cloudSecret);
        return;
    }
    Retention::apply(job.retention, job.jobFolder());
}

}  // namespace BackupEngine

namespace BackupCatalog {

std::vector<DumpInfo> dumps(const fs::path& jobFolder) {
    std::vector<DumpInfo> out;
    std::error_code ec;
    fs::directory_iterator it(jobFolder, ec), end;
    // A job folder that doesn't exist yet gives an empty list.
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // An alias ("latest" -> a dump) is no dump of its own: never followed, counted or deleted.
        std::error_code linkError;
        // An entry whose type can't be read is skipped too, since it might be a link.
        if (it->is_symlink(linkError) || linkError) continue;
        try {
            out.push_back(DumpInspector::inspect(it->path()));
        } catch (...) {
            // Not a dump (a plain file, no or unreadable "@.json"): not listed.
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DumpInfo& a, const DumpInfo& b) { return a.date > b.date; });
    return out;
}

}  // namespace BackupCatalog

namespace Retention {

void apply(const RetentionPolicy& policy, const fs::path& jobFolder) noexcept {
    if (policy.keepLast <= 0) return;
    try {
        std::int64_t kept = 0;
        for (const auto& d : BackupCatalog::dumps(jobFolder)) {
            // Incomplete dumps use up no place: with keepLast 2 and, newest first, complete A,
            // incomplete B, complete C and D, only D is removed.
            if (!d.complete) continue;
            if (kept < policy.keepLast) {
                ++kept;
                continue;
            }
            std::error_code ec;
            fs::remove_all(d.url, ec);  // an undeletable dump stays; the next is tried
        }
    } catch (...) {
    }
}

}  // namespace Retention

}  // namespace quarn
