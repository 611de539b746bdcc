#pragma once
// The local dump catalog and keep-last retention of a job folder. (What one run does with its own
// dump, BackupEngine::Storage, is declared with the engine in backup_engine.h.) Stateless namespaces.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/dump_metadata.h"
#include "core/model/backup_job.h"

namespace quarn {

namespace BackupCatalog {
// The dumps directly inside a job folder, newest first (equal dates keep listing order); never fails.
std::vector<DumpInfo> dumps(const std::filesystem::path& jobFolder);
}  // namespace BackupCatalog

namespace Retention {
// Removes the complete dumps beyond the newest keepLast; incomplete dumps and other entries stay.
void apply(const RetentionPolicy& policy, const std::filesystem::path& jobFolder) noexcept;
}  // namespace Retention

}  // namespace quarn
