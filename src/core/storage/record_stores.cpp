/*
 * Pairs each record type with its JSON file; the projects file is named here, the other two in
 * QuarnPaths.
 */
#include "core/storage/record_stores.h"

#include "core/storage/quarn_paths.h"

namespace quarn::Stores {

JSONFile<ConnectionProfile> connections() { return JSONFile<ConnectionProfile>(QuarnPaths::connections()); }

JSONFile<BackupJob> jobs() { return JSONFile<BackupJob>(QuarnPaths::jobs()); }

JSONFile<ConnectionProject> projects() {
    return JSONFile<ConnectionProject>(QuarnPaths::root() / "projects.json");
}

}  // namespace quarn::Stores
