#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <utility>

#include "platform/descriptor.h"

extern char** environ;

namespace quarn::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to a child that has gone must fail with EPIPE rather than end this process.
void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Owns the descriptors and spawn attributes until the child has them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    std::array<Pipe, 3> pipes;
    FileDescriptor null;                      // /dev/null, when a stream goes there
    std::array<int, 3> childFds{-1, -1, -1};  // what becomes the child's 0, 1 and 2; -1 inherits
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// fork and exec, for what posix_spawn can't set up: the parent-death signal, set in the child
// and checked against the parent recorded before the fork (a parent that ended in between would
// never send it). Between fork and exec only async-signal-safe calls. Returns the pid or -errno.
pid_t forkAndExec(const SpawnSetup& s, const char* program, char* const* argv, char* const* envp,
                  const char* workingDirectory) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -errno;
    const pid_t parent = ::getpid();
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&](int err) {
            ssize_t ignored = ::write(report[1], &err, sizeof err);
            (void)ignored;
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(127);
        if (::setsid() < 0) fail(errno);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            if (s.childFds[fd] < 0) continue;
            // dup2 onto itself keeps close-on-exec: clear it so the stream survives the exec.
            if (s.childFds[fd] == fd ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(s.childFds[fd], fd) < 0)
                fail(errno);
        }
        // Everything else closes at exec (the report pipe included, which tells the parent it worked).
        if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
            for (long fd = 3; fd < maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        if (workingDirectory && ::chdir(workingDirectory) != 0) fail(errno);
        ::execve(program, argv, envp);
        fail(errno);
    }
    const int forkErr = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -forkErr;
    }
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -err;
    }
    return pid;
}

std::system_error spawnError(int err, const Process::Options& o) {
    std::string what = "couldn't start " + o.program.string();
    if (o.workingDirectory) what += " in " + o.workingDirectory->string();
    return std::system_error(err, std::generic_category(), what);
}

}  // namespace

Environment currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

Process::Process(Options options) : options_(std::move(options)) {}

std::unique_ptr<Process> Process::spawn(Options options) {
    ignoreSigpipe();
    if (!options.program.is_absolute()) throw spawnError(EINVAL, options);

    SpawnSetup s;
    const Stdio modes[3] = {options.input, options.output, options.error};
    const bool merged = options.errorToOutput && options.output == Stdio::pipe;
    for (int fd = 0; fd < 3; ++fd) {
        if (fd == 2 && merged) {
            s.childFds[fd] = s.pipes[1].write.get();
        } else if (modes[fd] == Stdio::pipe) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) throw spawnError(errno, options);
            s.pipes[fd].read.reset(p[0]);
            s.pipes[fd].write.reset(p[1]);
            s.childFds[fd] = fd == 0 ? p[0] : p[1];
        } else if (modes[fd] == Stdio::null) {
            if (!s.null) s.null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!s.null) throw spawnError(errno, options);
            s.childFds[fd] = s.null.get();
        }
        if (s.childFds[fd] >= 0) posix_spawn_file_actions_adddup2(&s.actions, s.childFds[fd], fd);
    }
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&s.actions, options.workingDirectory->c_str());

    // Own session and so its own process group: signals reach the child's children too, and no
    // child can stop on or prompt at our terminal. No inherited mask or ignored signals (we ignore
    // SIGPIPE ourselves).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);

    std::vector<std::string> args;
    args.push_back(options.program.string());
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (options.environment) {
        for (auto& [k, v] : *options.environment) envStrings.push_back(k + "=" + v);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    std::unique_ptr<Process> proc(new Process(std::move(options)));
    pid_t pid = -1;
    char* const* childEnv = proc->options_.environment ? envp.data() : environ;
    int err = 0;
    if (proc->options_.endWithParent) {
        const auto& wd = proc->options_.workingDirectory;
        pid =
            forkAndExec(s, proc->options_.program.c_str(), argv.data(), childEnv, wd ? wd->c_str() : nullptr);
        if (pid < 0) err = -pid;
    } else {
        err = ::posix_spawn(&pid, proc->options_.program.c_str(), &s.actions, &s.attr, argv.data(), childEnv);
    }
    if (err != 0) throw spawnError(err, proc->options_);
    proc->pid_ = pid;

    // The child holds its own ends now.
    s.pipes[0].read.reset();
    s.pipes[1].write.reset();
    s.pipes[2].write.reset();
    proc->inputFd_ = std::move(s.pipes[0].write);

    proc->reaper_ = std::jthread([p = proc.get()] { p->reap(); });
    const OutputHandler* handlers[3] = {nullptr, &proc->options_.onOutput, &proc->options_.onError};
    for (int fd = 1; fd < 3; ++fd) {
        int readFd = s.pipes[fd].read.release();
        if (readFd < 0) continue;
        std::lock_guard lock(proc->mutex_);
        ++proc->readersRunning_;
        proc->readers_.emplace_back([p = proc.get(), readFd, h = handlers[fd]] { p->readLoop(readFd, *h); });
    }
    return proc;
}

void Process::reap() {
    // Wait without reaping first: until the status is recorded under the lock the pid stays ours,
    // so a signal sent meanwhile can't reach a process that reused it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    ExitStatus status;
    if (r == pid_) {
        if (WIFSIGNALED(st))
            status.signal = WTERMSIG(st);
        else
            status.code = WEXITSTATUS(st);
    } else {
        status.code = -1;  // someone else reaped it; its status is lost
    }
    status_ = status;
    exitedAt_ = Clock::now();
    changed_.notify_all();
}

void Process::readLoop(int fd, const OutputHandler& handler) {
    FileDescriptor owned(fd);
    std::array<char, 65536> buf;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int n = ::poll(&pfd, 1, 100);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
            ssize_t got = ::read(fd, buf.data(), buf.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) break;
            if (handler) {
                try {
                    handler(std::string_view(buf.data(), static_cast<size_t>(got)));
                } catch (...) {
                    // A failing handler must not take the reader (and the process) down.
                }
            }
            continue;
        }
        std::lock_guard lock(mutex_);
        if (status_ && Clock::now() - exitedAt_ >= options_.outputGrace) break;
    }
    owned.reset();
    std::lock_guard lock(mutex_);
    --readersRunning_;
    changed_.notify_all();
}

bool Process::writeInput(std::string_view data) {
    std::lock_guard lock(inputMutex_);
    if (!inputFd_) return false;
    return !writeAll(inputFd_.get(), data);
}

void Process::closeInput() {
    std::lock_guard lock(inputMutex_);
    inputFd_.reset();
}

void Process::signalGroup(int sig) {
    std::lock_guard lock(mutex_);
    if (status_ || pid_ <= 0) return;
    ::kill(-pid_, sig);
}

void Process::interrupt() { signalGroup(SIGINT); }
void Process::terminate() { signalGroup(SIGTERM); }
void Process::kill() { signalGroup(SIGKILL); }

bool Process::isRunning() const {
    std::lock_guard lock(mutex_);
    return !status_;
}

std::optional<ExitStatus> Process::exitStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Process::waitReaders(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return readersRunning_ == 0; });
}

ExitStatus Process::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return status_.has_value(); });
    waitReaders(lock);
    return *status_;
}

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return status_.has_value(); })) return std::nullopt;
    waitReaders(lock);
    return status_;
}

Process::~Process() {
    closeInput();
    if (pid_ > 0 && isRunning()) {
        terminate();
        if (!waitFor(std::chrono::seconds(2))) kill();
    }
    if (reaper_.joinable()) reaper_.join();
    for (auto& t : readers_)
        if (t.joinable()) t.join();
}

}  // namespace quarn::platform
