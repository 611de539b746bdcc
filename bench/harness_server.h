#pragma once
// The harness's MariaDB as the benchmarks reach it: the variables scripts/services/mariadb.sh
// exports (or mariadb2.sh's, under the prefix QUARN_TEST_MYSQL2), a driver connection to it, and a
// private defaults file for the `mariadb` command-line client (the password never goes on its
// command line).
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/mysql/connection.h"

namespace quarn::bench {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Server {
    explicit Server(const std::string& prefix = "QUARN_TEST_MYSQL") : prefix_(prefix) {}

  private:
    std::string prefix_;
    std::string var(const char* name) const { return env((prefix_ + "_" + name).c_str()); }

  public:
    std::string host = var("HOST");
    std::uint16_t port = static_cast<std::uint16_t>(std::atoi(var("PORT").c_str()));
    std::string user = var("ADMIN_USER");
    std::string password = var("ADMIN_PASSWORD");

    bool present() const { return port != 0 && !user.empty(); }

    std::unique_ptr<mysql::Connection> open() const {
        mysql::ConnectOptions o;
        o.user = user;
        o.password = password;
        return mysql::Connection::connect(mysql::resolve(host, port), o);
    }

    // A [client] defaults file of mode 0600 at `path`, with `extra` option lines after the login.
    void writeDefaults(const std::string& path, const std::string& extra = "") const {
        {
            std::ofstream f(path);
            f << "[client]\nuser=" << user << "\npassword=" << password << "\nhost=" << host
              << "\nport=" << port << "\n"
              << extra;
        }
        ::chmod(path.c_str(), 0600);
    }
};

}  // namespace quarn::bench
