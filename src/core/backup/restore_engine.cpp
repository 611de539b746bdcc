#include "core/backup/restore_engine.h"

#include <exception>
#include <map>
#include <system_error>

#include "core/backup/cloud_catalog.h"
#include "core/backup/dump_metadata.h"
#include "core/backup/internal/s3_signing.h"
#include "core/backup/s3_client.h"
#include "core/backup/shell_run.h"
#include "core/backup/shell_script.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "core/storage/stores.h"
#include "platform/unicode_text.h"

namespace quarn::RestoreEngine {

namespace fs = std::filesystem;

namespace {

bool isFileDump(const std::string& dump) { return dump.find("://") == std::string::npos; }

std::string dumpKey(const std::string& dump) {
    if (!isFileDump(dump)) return dump;
    std::string path = fs::path(dump).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string lastComponent(const std::string& dump) {
    std::string text = dump;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

ShellProgress phase(std::string_view text) {
    ShellProgress p;
    p.phase = std::string(text);
    return p;
}

std::string withNote(std::string message, const std::optional<std::string>& note) {
    return note ? message + " " + *note : message;
}

}  // namespace

fs::path progressFile(const std::string& dump, const ConnectionProfile& profile,
                      const RestoreOptions& options) {
    const std::string key =
        dumpKey(dump) + "|" + profile.host + ":" + std::to_string(profile.port) + "|" + options.targetSchema;
    return QuarnPaths::restoreProgress() / (S3Signing::sha256Hex(key).substr(0, 24) + ".json");
}

bool canResume(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options) {
    try {
        std::error_code ec;
        const auto size = fs::file_size(progressFile(dump, profile, options), ec);
        return !ec && size > 0;
    } catch (...) {
        return false;
    }
}

bool isBinlogPrivilegeError(std::string_view message) {
    if (message.find("sql_log_bin") != std::string_view::npos) return true;
    return message.find("1227") != std::string_view::npos &&
           platform::lowercased(message).find("variables_admin") != std::string::npos;
}

RunRecord run(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options,
              ShellRun& runner, const std::optional<CloudTarget>& cloud,
              const std::optional<std::string>& cloudKey, const ProgressHandler& onProgress,
              const StartHandler& onStart) noexcept {
    RunRecord record;
    record.id = UUID::random();
    record.kind = RunRecord::Kind::restore;
    record.connectionID = profile.id;
    record.path = dump;
    record.startedAt = now();
    record.status = RunRecord::Status::running;
    record.scheduled = false;
    // Where the note on the safety backup goes once schemas were dropped: it stays in every outcome.
    std::optional<std::string> safetyNote;
    // Whether a later restore of the same dump with the same options would pick up the progress file.
    auto resumable = [&] { return !options.replaceExisting && canResume(dump, profile, options); };
    try {
        record.title = "Restore " + lastComponent(dump) + " \u2192 " + profile.displayName();
        const std::string source = cloudKey ? *cloudKey : dump;
        // The bucket key is read once and handed to everything that needs it.
        const std::optional<std::string> cloudSecret =
            cloud ? Keychain::cloudSecret(cloud->id) : std::nullopt;
        const std::map<std::string, std::string> environment =
            cloud ? cloud->shellEnvironment(cloudSecret.value_or("")) : std::map<std::string, std::string>{};
        Stores::upsertHistoryQuietly(record);
        if (onStart) onStart(record);

        if (profile.readOnly) throw QuarnError::readOnly("restoring writes to the server.");
        QuarnPaths::ensure();
        const fs::path progress = progressFile(dump, profile, options);
        if (options.startOver || options.replaceExisting) removeQuietly(progress);

        if (options.replaceExisting) {
            DumpInfo info = cloudKey && cloud
                                ? CloudCatalog::inspect(S3Client(*cloud, cloudSecret), *cloudKey)
                                : DumpInspector::inspect(dump);
            safetyNote = prepareReplacement(info.schemas, profile, options, runner, onProgress, &safetyNote);
            record.message = safetyNote;
        }

        const auto password = Keychain::password("app.quarn.mysql", profile.id.uuidString());
        const std::string logName = record.id.uuidString();
        ShellRun::Result result = runner.run(ShellScript::load(source, progress.string(), options, cloud),
                                             profile, password, logName, environment, onProgress);

        if (!result.succeeded && options.skipBinlog && result.errorMessage &&
            isBinlogPrivilegeError(*result.errorMessage)) {
            if (onProgress) onProgress(phase(binlogRetryPhase));
            RestoreOptions again = options;
            again.skipBinlog = false;
            again.startOver = false;
            result = runner.run(ShellScript::load(source, progress.string(), again, cloud), profile, password,
                                logName + std::string(binlogLogSuffix), environment, onProgress);
            if (result.succeeded)
                record.message =
                    safetyNote ? *safetyNote + " " + std::string(binlogNote) : std::string(binlogNote);
        }

        record.finishedAt = now();
        if (result.succeeded) {
            record.status = RunRecord::Status::succeeded;
            removeQuietly(progress);
            if (!cloud) {
                try {
                    record.bytes = DumpInspector::inspect(dump).dataBytes;
                } catch (...) {
                    record.bytes.reset();
                }
            }
        } else {
            record.status = RunRecord::Status::failed;
            std::string message = result.errorMessage.value_or(std::string(failedMessage));
            message = withNote(std::move(message), safetyNote);
            if (resumable()) message += resumeNote;
            record.message = std::move(message);
        }
    } catch (const QuarnError& e) {
        record.finishedAt = now();
        if (e.kind() == QuarnError::Kind::cancelled) {
            record.status = RunRecord::Status::cancelled;
            record.message = withNote(std::string(stoppedMessage), safetyNote) +
                             (resumable() ? std::string(stoppedResumeNote) : std::string());
        } else {
            record.status = RunRecord::Status::failed;
            record.message = withNote(e.what(), safetyNote);
        }
    } catch (const std::exception& e) {
        record.finishedAt = now();
        record.status = RunRecord::Status::failed;
        record.message = withNote(e.what(), safetyNote);
    } catch (...) {
        record.finishedAt = now();
        record.status = RunRecord::Status::failed;
        record.message = withNote("An unknown error stopped the restore.", safetyNote);
    }
    Stores::upsertHistoryQuietly(record);
    return record;
}

}  // namespace quarn::RestoreEngine
