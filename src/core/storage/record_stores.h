#pragma once
// The stores of saved connections, their projects and backup jobs in the data folder. Each call builds a
// fresh JSONFile from the current root; loading reads all or nothing.
#include "core/model/backup_job.h"
#include "core/model/connection.h"
#include "core/model/project.h"
#include "core/storage/json_file.h"

namespace quarn::Stores {

JSONFile<ConnectionProfile> connections();
JSONFile<BackupJob> jobs();
// "projects.json" in the current data folder.
JSONFile<ConnectionProject> projects();

}  // namespace quarn::Stores
