#pragma once
// The dumps a backup job keeps in its bucket (folders named by their start time under the job's
// prefix), the description of one such folder, and keep-last retention of complete bucket dumps.
// Stateless; every call makes its own requests through an S3Client.
#include <string>
#include <vector>

#include "core/backup/dump_metadata.h"
#include "core/backup/s3_client.h"
#include "core/model/backup_job.h"

namespace quarn::CloudCatalog {

// Newest first; empty without a cloud target (the keychain is then not touched). Folders that
// can't be described are left out.
std::vector<DumpInfo> dumps(const BackupJob& job);
std::vector<DumpInfo> dumps(const S3Client& client, const std::string& jobPrefix);

// One dump folder ("jobs/nightly/2025-03-01T14-05-09", no trailing slash).
DumpInfo inspect(const S3Client& client, const std::string& folder);

// Deletes the objects of every complete dump beyond the newest keepLast, newest of them first.
// Only folders directly under the job's prefix are ever deleted. The first failure ends it; keys
// with a "." or ".." segment are left alone and reported (QuarnError::preflight) after the rest.
// `secret`: the bucket's secret key as the caller read it (none: read from the keychain).
void applyRetention(const RetentionPolicy& policy, const BackupJob& job,
                    const std::optional<std::string>& secret = std::nullopt);
void applyRetention(const RetentionPolicy& policy, const S3Client& client, const std::string& jobPrefix);

}  // namespace quarn::CloudCatalog
