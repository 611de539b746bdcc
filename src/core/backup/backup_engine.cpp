#include "core/backup/backup_engine.h"

#include <sys/stat.h>
#include <unicode/unistr.h>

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

namespace quarn::BackupEngine {

namespace {

std::string foldCase(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase()
        .toUTF8String(out);
    return out;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return foldCase(haystack).find(foldCase(needle)) != std::string::npos;
}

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
        if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "can't create the dump folder " + candidate.string());
    }
}

std::int64_t autoThreads(const ConnectionProfile& profile, std::int64_t cores) {
    const std::int64_t local = std::max<std::int64_t>(4, cores);
    switch (profile.location) {
        case ConnectionLocation::local: return local;
        case ConnectionLocation::online: return 4;
        case ConnectionLocation::autoDetect:
            if (profile.ssh.isUsable()) return 4;
            return ConnectionProfile::isLocalHost(profile.host) ? local : 4;
    }
    return 4;
}

bool isConsistencyFailure(std::string_view error) {
    return containsIgnoringCase(error, "Consistency check has failed") ||
           containsIgnoringCase(error, "Unable to lock tables");
}

bool isLocalHost(std::string_view host) { return ConnectionProfile::isLocalHost(host); }

RunRecord run(const BackupJob& job, const ConnectionProfile& profile, bool scheduled, ShellRun& runner,
              const ProgressHandler& onProgress, const StartHandler& onStart) noexcept {
    const Date started = now();
    const std::string stamp = stampFormat().string(started);

    RunRecord record;
    record.id = UUID::random();
    record.kind = RunRecord::Kind::backup;
    record.jobID = job.id;
    record.connectionID = profile.id;
    record.title = job.name;
    record.startedAt = started;
    record.status = RunRecord::Status::running;
    record.scheduled = scheduled;

    // Where the dump goes, reserved for this run alone until it ends (OutputReservation), so two
    // runs in the same second never share one dump and clean-up deletes only what this run wrote.
    // Without a reservation `output` stays empty and nothing is ever removed.
    std::string output;
    std::optional<OutputReservation> reservation;
    std::exception_ptr failure;
    std::exception_ptr unreserved;  // a local folder that couldn't be made: prepare() tells why first
    if (!job.cloud) {
        try {
            reservation = OutputReservation::local(job.jobFolder(), stamp);
            output = reservation->output();
            record.path = output;
        } catch (...) {
            unreserved = std::current_exception();
            record.path = uniqueFolder(job.jobFolder(), stamp).string();
        }
    } else {
        const std::string base = job.cloud->jobPrefix(job.slug()) + "/" + stamp;
        record.path = "s3://" + job.cloud->bucket + "/" + base;
        try {
            reservation = OutputReservation::bucket(S3Client(*job.cloud), job.cloud->jobPrefix(job.slug()), stamp,
                                                    record.id.uuidString());
            output = reservation->output();
            record.path = "s3://" + job.cloud->bucket + "/" + output;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    saveQuietly(record);
    if (onStart) {
        try {
            onStart(record);
        } catch (...) {
        }
    }

    const Storage storage{job, output};
    const std::string recordName = record.id.uuidString();
    std::optional<std::string> note;
    bool completenessUnknown = false;

    auto progress = [&](const ShellProgress& p) {
        if (onProgress) onProgress(p);
    };
    auto phaseOnly = [&](std::string_view phase) {
        ShellProgress p;
        p.phase = std::string(phase);
        progress(p);
    };

    DumpOptions options = job.options;
    auto attempt = [&](const std::string& logName) {
        const std::string script = ShellScript::dump(job.scope, output, options, job.cloud);
        const auto password = Keychain::password("app.quarn.mysql", profile.id.uuidString());
        std::map<std::string, std::string> environment;
        if (job.cloud) environment = job.cloud->shellEnvironment();
        return runner.run(script, profile, password, logName, environment, progress);
    };

    if (!failure) {
        try {
            storage.prepare();
            if (unreserved) std::rethrow_exception(unreserved);
            if (options.threads == 0) options.threads = autoThreads(profile, activeProcessorCount());

            ShellRun::Result result = attempt(recordName);
            if (!result.succeeded && options.consistent && !options.skipConsistencyChecks && result.errorMessage &&
                isConsistencyFailure(*result.errorMessage)) {
                storage.removePartial();
                phaseOnly(consistencyRetryPhase);
                options.skipConsistencyChecks = true;
                result = attempt(recordName + std::string(retrySuffix));
                if (result.succeeded) note = std::string(consistencyRetryNote);
            }
            if (!result.succeeded && options.threads > 2 && result.errorMessage &&
                ShellErrors::isConnectionLoss(*result.errorMessage)) {
                storage.removePartial();
                phaseOnly(threadsRetryPhase);
                options.threads = 2;
                result = attempt(recordName + std::string(retrySuffix));
                if (result.succeeded)
                    note = std::string(threadsRetryNote);
                else if (result.errorMessage && ShellErrors::isConnectionLoss(*result.errorMessage))
                    *result.errorMessage += connectionHint;
            }

            record.finishedAt = now();
            if (result.succeeded) {
                bool complete = false;
                try {
                    complete = storage.isComplete();
                } catch (...) {
                    // MySQL Shell said the dump finished but the check itself failed (a timed-out or
                    // refused HEAD): keep the files and report the reason.
                    completenessUnknown = true;
                    throw;
                }
                if (!complete) {
                    record.status = RunRecord::Status::failed;
                    record.message = result.errorMessage.value_or(std::string(incompleteMessage));
                    storage.removePartial();
                } else {
                    record.status = RunRecord::Status::succeeded;
                    record.message = note;
                    try {
                        record.bytes = storage.size();
                    } catch (...) {
                        record.bytes.reset();
                    }
                    try {
                        storage.applyRetention();
                    } catch (const std::exception& e) {
                        std::string text = std::string(pruningFailureLead) + e.what();
                        record.message = note ? *note + " " + text : text;
                    }
                }
            } else {
                record.status = RunRecord::Status::failed;
                record.message = result.errorMessage.value_or(std::string(incompleteMessage));
                storage.removePartial();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (failure) {
        record.finishedAt = now();
        if (isCancellation(failure)) {
            record.status = RunRecord::Status::cancelled;
        } else {
            record.status = RunRecord::Status::failed;
            record.message = errorText(failure);
        }
        if (!completenessUnknown && !output.empty()) storage.removePartial();
    }

    saveQuietly(record);
    try {
        const AlertSettings settings = AlertSettings::load();
        if (Alerts::shouldAlert(record, scheduled, settings)) Alerts::send(record, job.name, settings);
    } catch (...) {
    }
    return record;
}

}  // namespace quarn::BackupEngine
