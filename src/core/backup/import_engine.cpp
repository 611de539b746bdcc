/*
 * Runs one import and keeps its history record in step with it. The record is stored as running
 * before any work starts and stored again under the same id with the outcome, which is also
 * returned. Failures inside the try block, a refused read-only connection among them, become a
 * status and message on that record, so the caller learns the result from the record and not from
 * an exception.
 */
#include "core/backup/import_engine.h"

#include <algorithm>
#include <system_error>

#include "core/backup/shell_run.h"
#include "core/backup/shell_script.h"
#include "core/model/backup_job.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "core/storage/stores.h"

namespace quarn::ImportEngine {

namespace fs = std::filesystem;

namespace {

// Without the error check, the all-ones value that file_size() returns on failure would be cast to
// -1 and pass for a size.
std::optional<std::int64_t> sizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

}  // namespace

// Clamped before narrowing, so the cast can't overflow: 1 core gives 2 threads, 6 give 6 and 12
// give 8.
int threads(std::int64_t cores) { return static_cast<int>(std::clamp<std::int64_t>(cores, 2, 8)); }

RunRecord run(const fs::path& file, const std::string& schema, const std::string& table,
              const ConnectionProfile& profile, const std::string& dialect, bool skipHeader,
              const std::vector<std::string>& columns, bool replace, ShellRun& runner,
              const ProgressHandler& onProgress, const StartHandler& onStart) noexcept {
    RunRecord record;
    record.id = UUID::random();
    record.kind = RunRecord::Kind::import;
    record.connectionID = profile.id;
    record.startedAt = now();
    record.status = RunRecord::Status::running;
    record.scheduled = false;
    try {
        record.title = "Import " + file.filename().string() + " \u2192 " + table;
        record.path = file.string();
        Stores::upsertHistoryQuietly(record);
        if (onStart) onStart(record);

        // Tested after the record is stored and announced, so a refused import still shows up in
        // the history as failed. It comes before the keychain is read and the shell is started.
        if (profile.readOnly) throw QuarnError::readOnly("importing writes to the server.");
        const std::string script =
            ShellScript::importTable(file.string(), schema, table, dialect, skipHeader, columns, replace,
                                     threads(activeProcessorCount()));
        const auto password = Keychain::password("app.quarn.mysql", profile.id.uuidString());
        // The record's id goes along with the run. The password is passed apart from the script,
        // which is built without it.
        const auto result = runner.run(script, profile, password, record.id.uuidString(), {}, onProgress);
        record.finishedAt = now();
        if (result.succeeded) {
            record.status = RunRecord::Status::succeeded;
        } else {
            record.status = RunRecord::Status::failed;
            record.message = result.errorMessage.value_or(std::string(failedMessage));
        }
        // The file's size once the shell has ended, whether it succeeded or not, and not a count
        // of bytes loaded. When an exception ends the run, this is never reached.
        record.bytes = sizeOf(file);
    } catch (const QuarnError& e) {
        record.finishedAt = now();
        // A cancelled run is no failure, so it gets its own status and no message.
        if (e.kind() == QuarnError::Kind::cancelled) {
            record.status = RunRecord::Status::cancelled;
        } else {
            record.status = RunRecord::Status::failed;
            record.message = e.what();
        }
    } catch (const std::exception& e) {
        record.finishedAt = now();
        record.status = RunRecord::Status::failed;
        record.message = e.what();
    } catch (...) {
        record.finishedAt = now();
        record.status = RunRecord::Status::failed;
        record.message = "An unknown error stopped the import.";
    }
    Stores::upsertHistoryQuietly(record);
    return record;
}

}  // namespace quarn::ImportEngine
