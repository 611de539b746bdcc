/*
 * Lists the dumps under a job's key prefix in a bucket and prunes the complete ones beyond the
 * retention count. The overloads taking a job build the client and prefix, then hand over to those
 * working on a given client. Pruning relies on the newest-first order of the listing and on the
 * cloudKey that inspect fills in.
 */
#include "core/backup/cloud_catalog.h"

#include <algorithm>

#include "core/storage/quarn_error.h"

namespace quarn::CloudCatalog {

std::vector<DumpInfo> dumps(const BackupJob& job) {
    if (!job.cloud) return {};
    S3Client client(*job.cloud);
    return dumps(client, job.cloud->jobPrefix(job.slug()));
}

std::vector<DumpInfo> dumps(const S3Client& client, const std::string& jobPrefix) {
    // The "/" delimiter groups keys one level down, so "p/job/x/@.json" is reported as the prefix
    // "p/job/x/". An error from this call reaches the caller, unlike one from inspecting a single
    // folder.
    auto listing = client.list(jobPrefix + "/", std::string("/"));
    std::vector<DumpInfo> out;
    for (const auto& prefix : listing.prefixes) {
        // An empty prefix would make size() - 1 wrap around; otherwise the cut drops the trailing
        // slash.
        if (prefix.empty()) continue;
        std::string folder = prefix.substr(0, prefix.size() - 1);
        try {
            out.push_back(inspect(client, folder));
        } catch (...) {
            // A folder that can't be described is not a dump this catalog knows of.
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DumpInfo& a, const DumpInfo& b) { return a.date > b.date; });
    return out;
}

DumpInfo inspect(const S3Client& client, const std::string& folder) {
    // Not caught here: without a readable "@.json" the folder can't be described, and dumps()
    // leaves it out.
    std::string meta = client.get(folder + "/@.json");
    std::optional<std::string> done;
    try {
        done = client.get(folder + "/@.done.json");
    } catch (...) {
        // No completion document: the dump is still running or never finished.
    }
    auto listing = client.list(folder + "/");
    DumpInfo info =
        DumpInspector::parse(meta, done, "s3://" + client.target().bucket + "/" + folder, distantPast);
    std::int64_t total = 0;
    bool users = false, checksums = false;
    for (const auto& o : listing.objects) {
        total += o.size;
        users = users || o.key.ends_with("/@.users.sql");
        checksums = checksums || o.key.ends_with("/@.checksums.json");
    }
    info.diskBytes = total;
    // The parsed metadata may already have set hasUsers, so the listing can only add to it;
    // hasChecksums comes from the listing alone.
    info.hasUsers = info.hasUsers || users;
    info.hasChecksums = checksums;
    info.cloud = client.target();
    info.cloudKey = folder;
    return info;
}

void applyRetention(const RetentionPolicy& policy, const BackupJob& job,
                    const std::optional<std::string>& secret) {
    if (policy.keepLast <= 0 || !job.cloud) return;
    S3Client client(*job.cloud, secret);
    applyRetention(policy, client, job.cloud->jobPrefix(job.slug()));
}

void applyRetention(const RetentionPolicy& policy, const S3Client& client, const std::string& jobPrefix) {
    if (policy.keepLast <= 0) return;
    std::vector<DumpInfo> complete;
    for (auto& d : dumps(client, jobPrefix))
        if (d.complete) complete.push_back(std::move(d));
    const std::string own = jobPrefix + "/";
    std::vector<std::string> leftAlone;
    // Starts at the first dump to remove: with keepLast 3 and 5 complete dumps, indexes 3 and 4
    // go; with keepLast 10, the start is 5 and nothing does.
    for (size_t i = static_cast<size_t>(
             std::min<std::int64_t>(policy.keepLast, static_cast<std::int64_t>(complete.size())));
         i < complete.size(); ++i) {
        const auto& key = complete[i].cloudKey;
        if (!key) continue;
        // Whatever the service listed, only a folder directly under the job's own prefix goes.
        if (!key->starts_with(own)) continue;
        // With own "p/job/", the key "p/job/x" gives "x" and passes, while "p/job/x/y" gives "x/y"
        // and is skipped.
        std::string name = key->substr(own.size());
        if (name.empty() || name.find('/') != std::string::npos) continue;
        if (S3Client::hasDotSegment(*key)) {
            leftAlone.push_back(*key + "/");
            continue;
        }
        // An exception here ends the pruning, so the older dumps still to come stay.
        client.deleteAll(*key + "/", &leftAlone);
    }
    // Keys with dot segments are never deleted; the run reports them once the rest is pruned.
    if (!leftAlone.empty()) throw QuarnError::preflight(client.leftAloneMessage(own, leftAlone));
}

}  // namespace quarn::CloudCatalog
