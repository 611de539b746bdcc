#pragma once
// Runs MySQL Shell as a child process for one dump, load or import script at a time: the script in a
// private file under the data folder's "scripts", the password on standard input, all output teed
// into "logs/<logName>.log", progress and the marker lines read as they arrive. A ShellRun may serve
// several runs one after another; cancel() may come from any thread and, once called, refuses every
// later run.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/shell_progress.h"

namespace quarn {

struct ConnectionProfile;
namespace platform {
class Process;
}

using ProgressHandler = std::function<void(const ShellProgress&)>;

// Cuts a run's output into lines at CR or LF, writes every chunk to the log as received, and keeps
// what tells success or failure: the OK marker, the text after the latest error marker and the five
// latest error lines. Other lines go to the progress parser; a change reaches `onProgress`, called
// with the collector's lock held. Safe to feed from several threads.
class LineCollector {
  public:
    // `logFd` stays owned by the caller; -1 writes no log.
    LineCollector(int logFd, ProgressHandler onProgress);

    void feed(std::string_view chunk);
    // Handles output left without a line terminator as the last line.
    void flush();
    // Ends writing to the log (its descriptor is about to close).
    void stopLogging();

    bool sawOK() const;
    std::optional<std::string> explicitError() const;
    std::vector<std::string> lastErrorLines() const;
    // The first failure to write the log, if any (the run goes on regardless).
    std::optional<std::string> logError() const;

    // A partial line longer than this is handled as a line of its own, so memory stays bounded.
    static constexpr std::size_t maxLine = 8u << 20;

  private:
    void handle(std::string_view raw);

    mutable std::mutex lock_;
    std::string buffer_;
    ProgressParser parser_;
    int logFd_;
    ProgressHandler onProgress_;
    std::deque<std::string> lastErrorLines_;
    bool sawOK_ = false;
    std::optional<std::string> explicitError_;
    std::optional<std::string> logError_;
};

class ShellRun {
  public:
    struct Result {
        bool succeeded = false;
        std::int32_t exitCode = 0;  // the exit status, or the signal that ended the child
        std::optional<std::string> errorMessage;
        std::filesystem::path logURL;
        bool operator==(const Result&) const = default;
    };

    static constexpr std::chrono::seconds defaultTerminateGrace{15};

    // `terminateGrace`: how long after the interrupt of a cancel the child gets before SIGTERM.
    explicit ShellRun(std::chrono::milliseconds terminateGrace = defaultTerminateGrace);
    ~ShellRun();
    ShellRun(const ShellRun&) = delete;
    ShellRun& operator=(const ShellRun&) = delete;

    // Blocks until MySQL Shell has ended and returns how it ended. Throws the locator's error, the
    // file-system errors of the script and log files, the endpoint's error, the launch error, or
    // QuarnError::cancelled. `sshSecret` goes to the SSH endpoint (none: the keychain's).
    Result run(const std::string& script, const ConnectionProfile& profile,
               const std::optional<std::string>& password, const std::string& logName,
               const std::map<std::string, std::string>& environment, const ProgressHandler& onProgress,
               const std::optional<std::string>& sshSecret = std::nullopt);

    // Interrupts the running child at once and terminates it when it still runs after the grace
    // period; returns at once.
    void cancel();

    // The command line for a profile reached at `host`:`port`.
    static std::vector<std::string> arguments(const ConnectionProfile& profile, const std::string& host,
                                              std::int64_t port, bool withPassword,
                                              const std::filesystem::path& scriptFile);

  private:
    std::chrono::milliseconds terminateGrace_;
    std::mutex lock_;
    std::shared_ptr<platform::Process> process_;
    bool cancelled_ = false;
    std::optional<std::chrono::steady_clock::time_point> interruptedAt_;
};

}  // namespace quarn
