#pragma once
// What the data benchmarks add to the harness servers: a session as a saved connection sees it,
// timing, and the peak memory of a run in a child process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/model/connection.h"
#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "harness_server.h"

namespace quarn::bench {

inline ConnectionProfile profile(const Server& s) {
    ConnectionProfile p;
    p.id = UUID::random();
    p.host = s.host;
    p.port = s.port;
    p.user = s.user;
    p.tls = ConnectionProfile::TLSMode::disabled;
    return p;
}

inline std::shared_ptr<MySQLClient> session(const Server& s) {
    return MySQLClient::connect(profile(s), s.password, std::nullopt);
}

inline double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs `work` in a child process: its wall time, peak resident memory (KiB) and success.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};
inline Run forked(const std::function<bool()>& work) {
    Run r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage ru{};
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = seconds(start);
    r.peakKiB = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// A shell command line run the same way; the peak is that of its largest process (the kernel folds
// the waited-for descendants into the child's figure).
inline Run shell(const std::string& command) {
    return forked([&] { return std::system(command.c_str()) == 0; });
}

}  // namespace quarn::bench
