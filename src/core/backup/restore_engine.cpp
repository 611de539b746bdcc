/*
 * Carries one restore from its request to a final run record, whatever goes wrong on the way. The
 * free run() builds a Restore and calls its run(), which takes start(), prepare(), load() and
 * finish() in that order, because the later steps read members that the earlier ones set: the
 * cloud secret and environment, the progress path and the safety note. Steps report trouble by
 * throwing, except a failed load, which comes back as a result for finish() to judge. The helpers
 * above the class tie a progress file to its dump, target and options through an owner file beside
 * it.
 */
#include "core/backup/restore_engine.h"

#include <exception>
#include <map>
#include <nlohmann/json.hpp>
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
#include "platform/files.h"
#include "platform/unicode_text.h"

namespace quarn::RestoreEngine {

namespace fs = std::filesystem;

namespace {

bool isFileDump(const std::string& dump) { return dump.find("://") == std::string::npos; }

// One spelling per folder, so the progress file is found again however the path was typed:
// "/dumps/x/../a/" becomes "/dumps/a". The clean-up works on the text alone and follows no links.
// A bucket address is returned as it is, since path normalisation would fold its "//" into one
// slash.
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

// The bucket is read only when both the target and the key are given; otherwise `dump` is taken as
// a local folder.
DumpInfo inspectDump(const std::string& dump, const std::optional<CloudTarget>& cloud,
                     const std::optional<std::string>& cloudKey,
                     const std::optional<std::string>& cloudSecret) {
    return cloudKey && cloud ? CloudCatalog::inspect(S3Client(*cloud, cloudSecret), *cloudKey)
                             : DumpInspector::inspect(dump);
}

// A load that would write into a system schema is refused before anything starts.
void refuseSystemSchemas(const DumpInfo& info, const RestoreOptions& options) {
    // With a target schema the names inside the dump don't matter, only the target's own name
    // does. Without one the loaded schemas keep their names, so those are checked.
    const std::vector<std::string> written = options.targetSchema.empty()
                                                 ? loadedSchemas(info.schemas, options)
                                                 : std::vector<std::string>{options.targetSchema};
    for (const auto& name : written)
        if (RestorePlanner::isSystemSchema(name))
            throw QuarnError::preflight("The system schema " + name +
                                        " is never a restore target, so nothing was restored.");
}

// What tells this dump from another one left at the same place: its metadata files for a folder,
// what its metadata says for a bucket dump.
std::string dumpFingerprint(const std::string& dump, const DumpInfo& info, bool fromBucket) {
    if (!fromBucket) {
        const fs::path folder(dump);
        // The NUL between the two texts keeps them apart, so text moving from one file to the
        // other still changes the digest. A file that gives no text counts as empty.
        return S3Signing::sha256Hex(platform::readFile(folder / "@.json").value_or("") + '\0' +
                                    platform::readFile(folder / "@.done.json").value_or(""));
    }
    // Absent sizes and counts become -1, so they differ from a real 0. The JSON library sorts
    // object keys, which gives equal facts the same text and so the same digest.
    const nlohmann::json facts = {{"date", formatISO8601(info.date)},
                                  {"schemas", info.schemas},
                                  {"serverVersion", info.serverVersion.value_or("")},
                                  {"dataBytes", info.dataBytes.value_or(-1)},
                                  {"tableCount", info.tableCount.value_or(-1)},
                                  {"complete", info.complete}};
    return S3Signing::sha256Hex(facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Whose progress a progress file holds: the dump and what of the options decides what is loaded where.
std::string progressOwner(const std::string& fingerprint, const RestoreOptions& options) {
    // Options not listed here, such as skipBinlog, may change between tries without losing the
    // progress. The schema list is compared in order, so the same names in another order count as
    // another load.
    const nlohmann::json owner = {{"dump", fingerprint},
                                  {"targetSchema", options.targetSchema},
                                  {"includeSchemas", options.includeSchemas},
                                  {"deferIndexes", std::string(rawValue(options.deferIndexes))},
                                  {"loadUsers", options.loadUsers}};
    return owner.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// For "ab12.json" this gives "ab12.owner.json" in the same folder.
fs::path ownerFile(const fs::path& progress) {
    return progress.parent_path() / (progress.stem().string() + ".owner.json");
}

// The progress file goes first: an owner file left without one does no harm, because
// claimProgress() compares owners only when a progress file exists.
void forgetProgress(const fs::path& progress) {
    removeQuietly(progress);
    removeQuietly(ownerFile(progress));
}

// A progress file of another dump, target or options is set aside, never resumed; then the file is
// recorded as this load's.
void claimProgress(const fs::path& progress, const std::string& owner) {
    std::error_code ec;
    // A missing owner file compares unequal to any owner text, so progress of unknown origin is
    // set aside too.
    if (fs::exists(progress, ec) && platform::readFile(ownerFile(progress)) != owner) {
        const fs::path aside = progress.parent_path() / (progress.stem().string() + ".set-aside-" +
                                                         UUID::random().uuidString() + ".json");
        // If the file can't be moved aside it is deleted, and a failed delete throws, which ends
        // the restore rather than letting it resume from another load's progress.
        if (!platform::renameWithoutReplacing(progress, aside)) fs::remove(progress);
    }
    // Written only once foreign progress is out of the way. The other order could, if the program
    // stopped in between, leave that progress labelled as this load's.
    platform::writeFileAtomically(ownerFile(progress), owner, 0600);
}

}  // namespace

fs::path progressFile(const std::string& dump, const ConnectionProfile& profile,
                      const RestoreOptions& options) {
    // The included schemas and the other options are not part of the name. A restore that changes
    // only those finds the same file, and claimProgress() then decides by the owner text whether
    // it may be used.
    const std::string key =
        dumpKey(dump) + "|" + profile.host + ":" + std::to_string(profile.port) + "|" + options.targetSchema;
    return QuarnPaths::restoreProgress() / (S3Signing::sha256Hex(key).substr(0, 24) + ".json");
}

bool canResume(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options) {
    // A missing file shows up in `ec`, while working out the path can throw; both mean there is
    // nothing to resume. Only the size is looked at here, not the owner file.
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
    // Error 1227 is MySQL's general "access denied, you need this privilege" answer, so the number
    // alone would also match other missing privileges and start a pointless retry.
    return message.find("1227") != std::string_view::npos &&
           platform::lowercased(message).find("variables_admin") != std::string::npos;
}

namespace {

// One restore from start to end; every step below may throw, and run() turns what it throws into
// the final record.
class Restore {
  public:
    Restore(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options,
            ShellRun& runner, const std::optional<CloudTarget>& cloud,
            const std::optional<std::string>& cloudKey, const ProgressHandler& onProgress)
        : dump_(dump),
          profile_(profile),
          options_(options),
          runner_(runner),
          cloud_(cloud),
          cloudKey_(cloudKey),
          onProgress_(onProgress) {}

    // The steps share one try block, so the first that throws skips the rest. end() replaces the
    // record's message, which is why each handler adds the safety note again.
    RunRecord run(const StartHandler& onStart) noexcept {
        try {
            start(onStart);
            prepare();
            finish(load());
        } catch (const QuarnError& e) {
            // A stop by the user is recorded as cancelled, not failed, and mentions resuming only
            // if a non-empty progress file is there.
            if (e.kind() == QuarnError::Kind::cancelled)
                end(RunRecord::Status::cancelled, withNote(std::string(stoppedMessage), safetyNote_) +
                                                      (resumable() ? std::string(stoppedResumeNote) : ""));
            else
                end(RunRecord::Status::failed, withNote(e.what(), safetyNote_));
        } catch (const std::exception& e) {
            end(RunRecord::Status::failed, withNote(e.what(), safetyNote_));
        } catch (...) {
            end(RunRecord::Status::failed, withNote("An unknown error stopped the restore.", safetyNote_));
        }
        Stores::upsertHistoryQuietly(record_);
        return record_;
    }

  private:
    // The running record, saved and handed to `onStart`; the bucket key is read once for every step.
    void start(const StartHandler& onStart) {
        // These fields are filled before the keychain is read, so a failure there still yields a
        // record with an id, a title and a start time.
        record_.id = UUID::random();
        record_.kind = RunRecord::Kind::restore;
        record_.connectionID = profile_.id;
        record_.path = dump_;
        record_.startedAt = now();
        record_.status = RunRecord::Status::running;
        record_.scheduled = false;
        record_.title = "Restore " + lastComponent(dump_) + " \u2192 " + profile_.displayName();
        if (cloud_) cloudSecret_ = Keychain::cloudSecret(cloud_->id);
        if (cloud_) environment_ = cloud_->shellEnvironment(cloudSecret_.value_or(""));
        Stores::upsertHistoryQuietly(record_);
        if (onStart) onStart(record_);
    }

    // Everything that may refuse the restore comes before anything that changes the server.
    void prepare() {
        if (profile_.readOnly) throw QuarnError::readOnly("restoring writes to the server.");
        QuarnPaths::ensure();
        const DumpInfo info = inspectDump(dump_, cloud_, cloudKey_, cloudSecret_);
        // Comes before the progress file is touched, so a refused restore leaves earlier progress
        // as it was.
        refuseSystemSchemas(info, options_);
        progress_ = progressFile(dump_, profile_, options_);
        // Replacing drops the schemas, and progress saved before that would describe tables that
        // no longer exist.
        if (options_.startOver || options_.replaceExisting) forgetProgress(progress_);
        claimProgress(progress_, progressOwner(dumpFingerprint(dump_, info, fromBucket()), options_));
        if (!options_.replaceExisting) return;
        // Nothing is dropped for a dump that can't be loaded whole.
        if (!info.complete)
            throw QuarnError::preflight(
                "The dump is incomplete (@.done.json is missing), so nothing was replaced.");
        // The note is passed out through the pointer as well as returned, because an exception
        // from a DROP skips this assignment, and the failed record must still say where the backup
        // is.
        safetyNote_ =
            prepareReplacement(info.schemas, profile_, options_, runner_, onProgress_, &safetyNote_);
        record_.message = safetyNote_;
    }

    // The load, and once more with binary logging on when the account may not switch it off.
    ShellRun::Result load() {
        const auto password = Keychain::password("app.quarn.mysql", profile_.id.uuidString());
        const std::string source = cloudKey_ ? *cloudKey_ : dump_;
        const std::string logName = record_.id.uuidString();
        ShellRun::Result result = runner_.run(ShellScript::load(source, progress_.string(), options_, cloud_),
                                              profile_, password, logName, environment_, onProgress_);
        if (result.succeeded || !options_.skipBinlog || !result.errorMessage ||
            !isBinlogPrivilegeError(*result.errorMessage))
            return result;
        if (onProgress_) onProgress_(phase(binlogRetryPhase));
        // Only the copy is changed, as options_ is the caller's. The retry uses the same progress
        // file, and startOver is cleared so that it doesn't ask for a fresh start. Its log name
        // gets a suffix to keep it apart from the first try's log.
        RestoreOptions again = options_;
        again.skipBinlog = false;
        again.startOver = false;
        result = runner_.run(ShellScript::load(source, progress_.string(), again, cloud_), profile_, password,
                             logName + std::string(binlogLogSuffix), environment_, onProgress_);
        // Set only on success; after a failed retry finish() builds the message from the result
        // instead.
        if (result.succeeded)
            record_.message =
                safetyNote_ ? *safetyNote_ + " " + std::string(binlogNote) : std::string(binlogNote);
        return result;
    }

    void finish(const ShellRun::Result& result) {
        if (!result.succeeded) {
            std::string message =
                withNote(result.errorMessage.value_or(std::string(failedMessage)), safetyNote_);
            // With replaceExisting no such note is added, since the next restore with that option
            // would delete the progress in prepare().
            if (resumable()) message += resumeNote;
            end(RunRecord::Status::failed, std::move(message));
            return;
        }
        // Success doesn't go through end(), which would overwrite the message that prepare() or
        // load() left in the record.
        record_.finishedAt = now();
        record_.status = RunRecord::Status::succeeded;
        // Kept, the file would make the next restore of this dump look like one to resume.
        forgetProgress(progress_);
        if (cloud_) return;
        try {
            // The size is only extra information, so an error in reading it is caught here; in
            // run() it would turn a finished restore into a failed one.
            record_.bytes = DumpInspector::inspect(dump_).dataBytes;
        } catch (...) {
            record_.bytes.reset();
        }
    }

    void end(RunRecord::Status status, std::string message) {
        record_.finishedAt = now();
        record_.status = status;
        record_.message = std::move(message);
    }

    bool fromBucket() const { return cloudKey_ && cloud_; }
    // Whether a later restore of the same dump with the same options would pick up the progress file.
    bool resumable() const { return !options_.replaceExisting && canResume(dump_, profile_, options_); }

    // These members refer to the caller's objects and copy nothing, so the arguments must outlive
    // the Restore. The free run() ensures that by using a temporary within one statement.
    const std::string& dump_;
    const ConnectionProfile& profile_;
    const RestoreOptions& options_;
    ShellRun& runner_;
    const std::optional<CloudTarget>& cloud_;
    const std::optional<std::string>& cloudKey_;
    const ProgressHandler& onProgress_;
    RunRecord record_;
    std::optional<std::string> cloudSecret_;
    std::map<std::string, std::string> environment_;
    // Empty until prepare() sets it. The handlers in run() can be reached before that, so
    // resumable() works the path out again instead of reading this.
    fs::path progress_;
    // The note on the safety backup once schemas were dropped: it stays in every outcome.
    std::optional<std::string> safetyNote_;
};

}  // namespace

RunRecord run(const std::string& dump, const ConnectionProfile& profile, const RestoreOptions& options,
              ShellRun& runner, const std::optional<CloudTarget>& cloud,
              const std::optional<std::string>& cloudKey, const ProgressHandler& onProgress,
              const StartHandler& onStart) noexcept {
    return Restore(dump, profile, options, runner, cloud, cloudKey, onProgress).run(onStart);
}

}  // namespace quarn::RestoreEngine
