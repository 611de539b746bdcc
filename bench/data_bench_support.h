#pragma once
// What the data benchmarks share: the harness's two MariaDB servers, private client option files
// for the peers (passwords never on a command line), timing, and peak memory of a forked run.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/model/connection.h"
#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"

namespace bench {

inline std::string env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

struct Server {
    std::string prefix, host, user, password;
    int port = 0;
    explicit Server(const std::string& p)
        : prefix(p),
          host(env(p + "_HOST")),
          user(env(p + "_ADMIN_USER")),
          password(env(p + "_ADMIN_PASSWORD")),
          port(std::atoi(env(p + "_PORT").c_str())) {}
    bool present() const { return port != 0 && !user.empty(); }
    quarn::ConnectionProfile profile() const {
        quarn::ConnectionProfile p;
        p.id = quarn::UUID::random();
        p.host = host;
        p.port = port;
        p.user = user;
        p.tls = quarn::ConnectionProfile::TLSMode::disabled;
        return p;
    }
    std::shared_ptr<quarn::MySQLClient> connect() const {
        return quarn::MySQLClient::connect(profile(), password, std::nullopt);
    }
    // A private option file for the mariadb tools and pt-table-sync.
    std::string optionFile(const std::string& dir) const {
        std::string path = dir + "/" + prefix + ".cnf";
        std::ofstream f(path);
        f << "[client]\nuser=" << user << "\npassword=" << password << "\nhost=" << host << "\nport=" << port << "\n";
        f.close();
        ::chmod(path.c_str(), 0600);
        return path;
    }
};

inline double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs `work` in a child process; its wall time, peak resident memory (KiB) and success.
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

// Runs a shell command line the same way, through /bin/sh; the peak is that of its largest process
// (the kernel folds the waited-for descendants into the child's figure).
inline Run shell(const std::string& command) {
    return forked([&] { return std::system(command.c_str()) == 0; });
}

}  // namespace bench
