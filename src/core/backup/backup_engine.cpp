#include "core/backup/backup_engine.h"

#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <system_error>

#include "core/backup/alerts.h"
#include "core/backup/backup_storage.h"
#include "core/backup/dump_metadata.h"
#include "core/backup/output_reservation.h"
#include "core/backup/s3_client.h"
#include "core/backup/shell_errors.h"
#include "core/backup/shell_run.h"
#include "core/backup/shell_script.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "core/storage/stores.h"
#include "platform/files.h"
#include "platform/unicode_text.h"

namespace quarn::BackupEngine {

namespace {

std::string nameWithCounter(const std::string& name, int counter) {
    return counter < 2 ? name : name + "-" + std::to_string(counter);
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error stopped the backup.";
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuarnError& e) {
        return e.kind() == QuarnError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

void saveQuietly(const RunRecord& record) {
    try {
        Stores::upsertHistory(record);
    } catch (...) {
    }
}

}  // namespace

std::filesystem::path uniqueFolder(const std::filesystem::path& in, const std::string& named) {
    for (int counter = 1;; ++counter) {
        auto candidate = in / nameWithCounter(named, counter);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    }
}

std::filesystem::path reserveFolder(const std::filesystem::path& in, const std::string& named) {
    std::filesystem::create_directories(in);
    for (int counter = 1;; ++counter) {
        auto candidate = in / nameWithCounter(named, counter);
        const std::error_code ec = platform::createFolderExclusively(candidate, 0755);
        if (!ec) return candidate;
        if (ec != std::errc::file_exists)
            throw std::system_error(ec, "can't create the dump folder " + candidate.string());
    }
}

std::int64_t autoThreads(const ConnectionProfile& profile, std::int64_t cores) {
    const std::int64_t local = std::max<std::int64_t>(4, cores);
    switch (profile.location) {
        case ConnectionLocation::local:
            return local;
        case ConnectionLocation::online:
            return 4;
        case ConnectionLocation::autoDetect:
            if (profile.ssh.isUsable()) return 4;
            return ConnectionProfile::isLocalHost(profile.host) ? local : 4;
    }
    return 4;
}

bool isConsistencyFailure(std::string_view error) {
    return platform::containsIgnoringCase(error, "Consistency check has failed") ||
           platform::containsIgnoringCase(error, "Unable to lock tables");
}

namespace {

// The secrets one run needs, each read from the keychain once where the run starts and passed
// down from there: the MySQL password, the SSH secret (for key and password logins) and the
// bucket's secret key.
struct Credentials {
    std::optional<std::string> password;
    std::optional<std::string> sshSecret;
    std::optional<std::string> cloudSecret;

    static Credentials read(const BackupJob& job, const ConnectionProfile& profile) {
        Credentials c;
        c.password = Keychain::password(profile.id);
        if (profile.ssh.isUsable() && profile.ssh.auth != SSHConfig::Auth::agent)
            c.sshSecret = Keychain::sshSecret(profile.id);
        if (job.cloud) c.cloudSecret = Keychain::cloudSecret(job.cloud->id);
        return c;
    }
};

// One run, step by step: the record, the destination, the attempts, the completeness test and
// retention, the outcome of a failure, the alerts. Each step leaves its result in the members.
class Run {
  public:
    Run(const BackupJob& job, const ConnectionProfile& profile, bool scheduled, ShellRun& runner,
        const ProgressHandler& onProgress)
        : job_(job),
          profile_(profile),
          scheduled_(scheduled),
          runner_(runner),
          onProgress_(onProgress),
          credentials_(Credentials::read(job, profile)) {}

    // The running record, under a stamp of the start in the local time zone.
    void openRecord() {
        const Date started = now();
        stamp_ = stampFormat().string(started);
        record_.id = UUID::random();
        record_.kind = RunRecord::Kind::backup;
        record_.jobID = job_.id;
        record_.connectionID = profile_.id;
        record_.title = job_.name;
        record_.startedAt = started;
        record_.status = RunRecord::Status::running;
        record_.scheduled = scheduled_;
    }

    // Where the dump goes, reserved for this run alone until it ends (OutputReservation), so two
    // runs in the same second never share one dump and clean-up deletes only what this run wrote.
    // Without a reservation `output_` stays empty and nothing is ever removed.
    void chooseDestination() {
        if (!job_.cloud) {
            try {
                reservation_ = OutputReservation::local(job_.jobFolder(), stamp_);
                output_ = reservation_->output();
                record_.path = output_;
            } catch (...) {
                unreserved_ = std::current_exception();
                record_.path = uniqueFolder(job_.jobFolder(), stamp_).string();
            }
        } else {
            const std::string base = job_.cloud->jobPrefix(job_.slug()) + "/" + stamp_;
            record_.path = "s3://" + job_.cloud->bucket + "/" + base;
            try {
                reservation_ = OutputReservation::bucket(S3Client(*job_.cloud, credentials_.cloudSecret),
                                                         job_.cloud->jobPrefix(job_.slug()), stamp_,
                                                         record_.id.uuidString());
                output_ = reservation_->output();
                record_.path = "s3://" + job_.cloud->bucket + "/" + output_;
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        storage_ = Storage{job_, output_, credentials_.cloudSecret};
    }

    // The running record is saved and handed to the caller.
    void announce(const StartHandler& onStart) {
        saveQuietly(record_);
        if (!onStart) return;
        try {
            onStart(record_);
        } catch (...) {
        }
    }

    // Prepares the destination, dumps (with the two retries), then tests completeness and applies
    // retention. A failure on the way is kept for settleFailure().
    void dump() {
        if (failure_) return;
        try {
            storage_.prepare();
            if (unreserved_) std::rethrow_exception(unreserved_);
            options_ = job_.options;
            if (options_.threads == 0) options_.threads = autoThreads(profile_, activeProcessorCount());
            ShellRun::Result result = attempts();
            record_.finishedAt = now();
            if (result.succeeded)
                complete(result);
            else
                failed(result);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    // A failure that ended the run early: cancelled or failed with its text, the partial dump
    // removed unless the completeness test itself failed.
    void settleFailure() {
        if (!failure_) return;
        record_.finishedAt = now();
        if (isCancellation(failure_)) {
            record_.status = RunRecord::Status::cancelled;
        } else {
            record_.status = RunRecord::Status::failed;
            record_.message = errorText(failure_);
        }
        if (!completenessUnknown_ && !output_.empty()) removePartial();
    }

    // The final record is saved, then the alerts the settings ask for go out.
    void finish() {
        if (leftNote_ && record_.status != RunRecord::Status::succeeded)
            record_.message = record_.message ? *record_.message + " " + *leftNote_ : *leftNote_;
        saveQuietly(record_);
        try {
            const AlertSettings settings = AlertSettings::load();
            if (Alerts::shouldAlert(record_, scheduled_, settings))
                Alerts::send(record_, job_.name, settings);
        } catch (...) {
        }
    }

    const RunRecord& record() const { return record_; }

  private:
    void progress(const ShellProgress& p) const {
        if (onProgress_) onProgress_(p);
    }
    void phaseOnly(std::string_view phase) const {
        ShellProgress p;
        p.phase = std::string(phase);
        progress(p);
    }

    ShellRun::Result attempt(const std::string& logName) {
        const std::string script = ShellScript::dump(job_.scope, output_, options_, job_.cloud);
        std::map<std::string, std::string> environment;
        if (job_.cloud) environment = job_.cloud->shellEnvironment(credentials_.cloudSecret.value_or(""));
        return runner_.run(
            script, profile_, credentials_.password, logName, environment,
            [this](const ShellProgress& p) { progress(p); }, credentials_.sshSecret);
    }

    // The first attempt; once more without the consistency check when locking failed, and once
    // more with 2 threads when the server dropped a connection.
    ShellRun::Result attempts() {
        const std::string recordName = record_.id.uuidString();
        ShellRun::Result result = attempt(recordName);
        if (!result.succeeded && options_.consistent && !options_.skipConsistencyChecks &&
            result.errorMessage && isConsistencyFailure(*result.errorMessage)) {
            removePartial();
            phaseOnly(consistencyRetryPhase);
            options_.skipConsistencyChecks = true;
            result = attempt(recordName + std::string(retrySuffix));
            if (result.succeeded) note_ = std::string(consistencyRetryNote);
        }
        if (!result.succeeded && options_.threads > 2 && result.errorMessage &&
            ShellErrors::isConnectionLoss(*result.errorMessage)) {
            removePartial();
            phaseOnly(threadsRetryPhase);
            options_.threads = 2;
            result = attempt(recordName + std::string(retrySuffix));
            if (result.succeeded)
                note_ = std::string(threadsRetryNote);
            else if (result.errorMessage && ShellErrors::isConnectionLoss(*result.errorMessage))
                *result.errorMessage += connectionHint;
        }
        return result;
    }

    // MySQL Shell said the dump finished: it counts when its "@.done.json" is there.
    void complete(const ShellRun::Result& result) {
        bool done = false;
        try {
            done = storage_.isComplete();
        } catch (...) {
            // The check itself failed (a timed-out or refused HEAD): keep the files and report the reason.
            completenessUnknown_ = true;
            throw;
        }
        if (!done) {
            failed(result);
            return;
        }
        record_.status = RunRecord::Status::succeeded;
        record_.message = note_;
        try {
            record_.bytes = storage_.size();
        } catch (...) {
            record_.bytes.reset();
        }
        try {
            storage_.applyRetention();
        } catch (const std::exception& e) {
            std::string text = std::string(pruningFailureLead) + e.what();
            record_.message = note_ ? *note_ + " " + text : text;
        }
    }

    void failed(const ShellRun::Result& result) {
        record_.status = RunRecord::Status::failed;
        record_.message = result.errorMessage.value_or(std::string(incompleteMessage));
        removePartial();
    }

    // Deletes what the attempt left only where the run can show it alone wrote there; otherwise
    // the files stay and the record says where, since they may be another run's finished dump.
    void removePartial() {
        if (!reservation_ || reservation_->holdsAlone()) {
            storage_.removePartial();
            return;
        }
        if (leftPartial_) return;
        leftPartial_ = true;
        leftNote_ = "The partial dump was left at " + record_.path +
                    ": this run could no longer show that no other run wrote there.";
    }

    const BackupJob& job_;
    const ConnectionProfile& profile_;
    const bool scheduled_;
    ShellRun& runner_;
    const ProgressHandler& onProgress_;
    const Credentials credentials_;

    RunRecord record_;
    std::string stamp_;
    std::string output_;
    std::optional<OutputReservation> reservation_;
    Storage storage_;
    std::exception_ptr failure_;
    std::exception_ptr unreserved_;  // a local folder that couldn't be made: prepare() tells why first
    DumpOptions options_;
    std::optional<std::string> note_;
    bool completenessUnknown_ = false;
    bool leftPartial_ = false;
    std::optional<std::string> leftNote_;
};

}  // namespace

RunRecord run(const BackupJob& job, const ConnectionProfile& profile, bool scheduled, ShellRun& runner,
              const ProgressHandler& onProgress, const StartHandler& onStart) noexcept {
    Run run(job, profile, scheduled, runner, onProgress);
    run.openRecord();
    run.chooseDestination();
    run.announce(onStart);
    run.dump();
    run.settleFailure();
    run.finish();
    return run.record();
}

}  // namespace quarn::BackupEngine
