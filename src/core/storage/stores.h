#pragma once
// The stores of the core, each a fresh JSONFile over the current data folder. This file holds the
// run history; the connection and job stores reopen this namespace beside their records.
#include "core/model/run_record.h"
#include "core/storage/json_file.h"

namespace quarn::Stores {

// "history.json": run records, newest first, at most historyLimit.
JSONFile<RunRecord> history();

inline constexpr std::size_t historyLimit = 500;

// Inserts the record or replaces the one with its id, orders the history by start time (newest first,
// stable), keeps the newest 500 and writes the file atomically. Writers in every process take turns
// through the store's lock file. A history file that exists but can't be read or decoded is renamed
// aside ("history.json.unreadable-" + UTC stamp) first, never silently overwritten.
// Throws the file system's error (std::filesystem::filesystem_error, std::system_error).
void upsertHistory(const RunRecord& record);
// The same for runs that go on whatever happens to their record: a failure is ignored.
void upsertHistoryQuietly(const RunRecord& record) noexcept;

}  // namespace quarn::Stores
