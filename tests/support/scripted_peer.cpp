/*
 * Starts a helper program as a child process, learns its port from the first line it prints, and
 * ends it again. The constructor wires two pipes to the child, keeps the write end of its standard
 * input as the stop signal and closes the output pipe once the port is read. The destructor closes
 * that input first and kills only if the child stays.
 */
#include "support/scripted_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/harness.h"

extern char** environ;

namespace quarn::test {

ScriptedPeer::ScriptedPeer(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 lack the close-on-exec flag, so the child keeps just these two ends.
    // It must not hold the write end of its own input, or closing ours would never give it end of
    // file.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        ::close(stdinFd_);
        pid_ = -1;
        throw std::runtime_error("could not start " + argv[0]);
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line may arrive in parts. Waiting in 200 ms slices lets the deadline be checked, and end
    // of output, as when the child exits early, leaves at once.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[128];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("port ", 0) != 0) {
        // A constructor that throws gets no destructor call, so the child is stopped and reaped
        // here.
        this->~ScriptedPeer();
        throw std::runtime_error(argv[0] + " printed no port: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
}

ScriptedPeer::~ScriptedPeer() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    if (pid_ <= 0) return;
    // Twenty waits of 50 ms give the child about a second to exit by itself.
    for (int i = 0; i < 20; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool pythonHas(const std::string& module) {
    std::string cmd = "/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::unique_ptr<ScriptedPeer> startMySQLPeer(const std::vector<PeerScript>& connections) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  (sourceDir() / "tests/support/mysql_script_peer.py").string()};
    for (const auto& c : connections) {
        argv.push_back("--conn");
        std::string joined;
        for (const auto& s : c.steps) joined += (joined.empty() ? "" : ",") + s;
        argv.push_back(joined);
    }
    return std::make_unique<ScriptedPeer>(argv);
}

}  // namespace quarn::test
