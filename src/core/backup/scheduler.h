#pragma once
// Backup scheduling: one per-user launchd agent per enabled job with a schedule, starting
// `quarn-cli run <job-id>` at the job's times. Stateless; everything lives in the job, the agent's
// property-list file and launchd. Calls run on the caller's thread and wait for each launchctl.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/model/backup_job.h"

namespace quarn::Scheduler {

inline constexpr const char* labelPrefix = "app.quarn.backup.";

// The user's "Library/LaunchAgents" folder.
std::filesystem::path agentsFolder();
// labelPrefix + the job id in lower case.
std::string label(const BackupJob& job);
std::filesystem::path plistURL(const BackupJob& job);

// The agent's property list, or none for a manual schedule; `enabled` is not looked at.
// "EnvironmentVariables" carries QUARN_HOME when it is set in this process, empty included.
std::optional<nlohmann::json> plist(const BackupJob& job, const std::string& cliPath);

// Boots the agent out, then (enabled and scheduled) writes its property list atomically and
// bootstraps it, or (otherwise) deletes the file. Throws the error of creating the data folders or
// the agents folder, or of serialising or writing the list; the job is then left without an agent
// and without a property-list file.
void sync(const BackupJob& job, const std::string& cliPath);

// Boots the agent out and deletes its file; never fails.
void remove(const BackupJob& job);

bool isInstalled(const BackupJob& job);

// Runs launchctl with the arguments; its exit status, -1 when it can't be started.
int launchctl(const std::vector<std::string>& arguments);
// launchctl bootout <domain>/<label>; the status is ignored.
void unload(const BackupJob& job);

}  // namespace quarn::Scheduler
