#pragma once
// One child process: spawned without a shell in its own session and process group (no controlling
// terminal), with pipes for its standard streams, output delivered on background threads, signals
// sent to the whole group, and reaping by pid. The handle is move-only through unique_ptr; dropping it
// terminates and reaps a child still running. All members are safe to call from several threads at once.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/descriptor.h"

namespace quarn::platform {

// How the child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    int code = 0;    // meaningful when signal == 0
    int signal = 0;  // the terminating signal, 0 for a normal exit
    bool succeeded() const { return signal == 0 && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

using Environment = std::map<std::string, std::string>;

// A copy of this process's environment.
Environment currentEnvironment();

class Process {
  public:
    enum class Stdio { pipe, null, inherit };
    // Called with each chunk as it arrives (raw bytes, not split into lines), on a reader thread.
    using OutputHandler = std::function<void(std::string_view)>;

    struct Options {
        std::filesystem::path program;           // absolute path, run directly (no shell)
        std::vector<std::string> arguments;      // without the program name
        std::optional<Environment> environment;  // the child's whole environment; none inherits ours
        std::optional<std::filesystem::path> workingDirectory;
        Stdio input = Stdio::pipe;
        Stdio output = Stdio::pipe;
        Stdio error = Stdio::pipe;
        OutputHandler onOutput;  // standard output; without a handler a piped stream is drained
        OutputHandler onError;   // standard error
        // Standard error goes into the output pipe (onOutput sees both streams in arrival order);
        // needs output == Stdio::pipe; `error` and onError are then unused.
        bool errorToOutput = false;
        // Once the child has exited, readers stop at end of file or after this long, whichever
        // comes first, so a grandchild that keeps a pipe open never holds the caller.
        std::chrono::milliseconds outputGrace{1500};
        // The child is killed (SIGKILL) when this process ends, however it ends (kill -9 included),
        // so no orphan outlives the tool. Linux ties this to the thread that spawns, not to the
        // process: the child is killed as soon as that thread ends. Spawn from a thread that
        // outlives the child (one that waits for it, as a blocking run does), never from a
        // short-lived worker. The child's own children are not covered.
        bool endWithParent = false;
    };

    // Starts the program. Throws std::system_error naming the program when it can't be started.
    static std::unique_ptr<Process> spawn(Options options);

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `data` to standard input; false when it is closed or the child has gone (EPIPE).
    bool writeInput(std::string_view data);
    void closeInput();

    // Signals to the child's process group; skipped once the child has been reaped.
    void interrupt();  // SIGINT
    void terminate();  // SIGTERM
    void kill();       // SIGKILL

    bool isRunning() const;
    // Blocks until the child has exited and its output readers have stopped.
    ExitStatus wait();
    // The same within `limit` for the exit (readers then get at most their grace period); none
    // when the child is still running.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
    // The status once the child has been reaped.
    std::optional<ExitStatus> exitStatus() const;

  private:
    explicit Process(Options options);
    void signalGroup(int sig);
    void reap();
    void readLoop(int fd, const OutputHandler& handler);
    void waitReaders(std::unique_lock<std::mutex>& lock);

    Options options_;
    pid_t pid_ = -1;
    FileDescriptor inputFd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ExitStatus> status_;
    std::chrono::steady_clock::time_point exitedAt_;
    int readersRunning_ = 0;
    std::mutex inputMutex_;
    std::jthread reaper_;
    std::vector<std::jthread> readers_;
};

}  // namespace quarn::platform
