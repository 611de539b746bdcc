#include "core/storage/record_stores.h"

#include "core/storage/quarn_paths.h"

namespace quarn::Stores {

JSONFile<ConnectionProfile> connections() { return JSONFile<ConnectionProfile>(QuarnPaths::connections()); }

JSONFile<BackupJob> jobs() { return JSONFile<BackupJob>(QuarnPaths::jobs()); }

}  // namespace quarn::Stores
