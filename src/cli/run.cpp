#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/waiting.h"
#include "core/backup/backup_engine.h"
#include "core/backup/shell_run.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/storage/record_stores.h"
#include "platform/signal_watcher.h"

namespace quarn::cli {

namespace {

// Progress is shown in steps of ten percent; anything outside what a whole number holds shows 0.
long long percentage(const std::optional<double>& fraction) {
    if (!fraction || !std::isfinite(*fraction)) return 0;
    double tenths = std::trunc(*fraction * 10);
    if (tenths > 1e15 || tenths < -1e15) return 0;
    return static_cast<long long>(tenths) * 10;
}

// Prints a progress line only when its phase or percentage changed; lives across the engine's retries.
class ProgressPrinter {
  public:
    void operator()(const ShellProgress& p) {
        std::string key = "  " + p.phase + " " + std::to_string(percentage(p.fraction)) + "%";
        std::lock_guard lock(mutex_);
        if (key == last_) return;
        last_ = key;
        printLine(key + " " + p.throughput.value_or(""));
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
    std::string last_;
};

// SIGTERM (kill, a stopping agent), SIGINT (Ctrl-C to the group) and SIGHUP (a closed terminal)
// cancel the run the way ShellRun::cancel() does, and the process then ends with 128 + the signal
// once the run's clean-up is done. Later signals change nothing: the clean-up of the children runs
// to its end whatever arrives meanwhile.
class RunInterruption {
  public:
    explicit RunInterruption(ShellRun& runner)
        : runner_(runner), watcher_({SIGTERM, SIGINT, SIGHUP}, [this](int signal) { received(signal); }) {}

    // 128 + the first signal, or `otherwise` when none came.
    int exitStatus(int otherwise) const {
        const int signal = first_.load();
        return signal ? 128 + signal : otherwise;
    }

  private:
    void received(int signal) {
        int none = 0;
        if (first_.compare_exchange_strong(none, signal)) runner_.cancel();
    }

    ShellRun& runner_;
    std::atomic<int> first_{0};
    platform::SignalWatcher watcher_;  // last: it calls received() until it is destroyed
};

}  // namespace

int runCommand(const Args& args) {
    // Before any other thread starts, so that every thread of the run leaves the signals to the watcher.
    ShellRun runner;
    RunInterruption interruption(runner);

    std::optional<UUID> id;
    if (args.size() >= 2) id = UUID::parse(args[1]);
    if (!id) return fail("usage: quarn-cli run <job-id>");

    std::optional<BackupJob> job;
    for (auto& j : Stores::jobs().load())
        if (j.id == *id) {
            job = std::move(j);
            break;
        }
    if (!job) return fail("No job " + id->uuidString() + ".");

    std::optional<ConnectionProfile> profile;
    for (auto& c : Stores::connections().load())
        if (c.id == job->connectionID) {
            profile = std::move(c);
            break;
        }
    if (!profile) return fail("Job " + job->name + " points at a deleted connection.");

    if (!profile->enabled) {
        printLine("[" + nowText() + "] Skipped " + job->name + ": connection " + profile->displayName() +
                  " is inactive");
        std::fflush(stdout);
        return interruption.exitStatus(0);
    }

    printLine("[" + nowText() + "] Starting " + job->name + " \u2192 " + job->jobFolder().string());
    std::fflush(stdout);

    std::optional<RunRecord> result = runAndWait([&]() -> std::optional<RunRecord> {
        ProgressPrinter printer;
        RunRecord record = BackupEngine::run(*job, *profile, /*scheduled=*/true, runner,
                                             [&](const ShellProgress& p) { printer(p); });
        SSHTunnelPool::shared().closeAll();
        return record;
    });

    if (!result) return fail("Backup did not run.", interruption.exitStatus(1));
    if (result->status == RunRecord::Status::succeeded) {
        long long seconds = 0;
        if (result->finishedAt) seconds = (*result->finishedAt - result->startedAt).count();
        const std::string size = result->bytes ? byteCountText(*result->bytes) : "";
        printLine("[" + nowText() + "] Done " + size + " in " + std::to_string(seconds) + "s");
        return interruption.exitStatus(0);
    }
    return fail(
        "[" + nowText() + "] " + std::string(rawValue(result->status)) + ": " + result->message.value_or(""),
        interruption.exitStatus(1));
}

}  // namespace quarn::cli
