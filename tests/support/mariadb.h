#pragma once
// The harness's MariaDB server (scripts/services/mariadb.sh), as the variables it exports.
#include <cstdint>
#include <string>

#include "core/model/connection.h"
#include "support/harness.h"

namespace quarn::test {

// `prefix` names the instance: QUARN_TEST_MYSQL for the first, QUARN_TEST_MYSQL2 for the second
// (scripts/services/mariadb2.sh).
struct MariaDB {
    explicit MariaDB(const std::string& prefix = "QUARN_TEST_MYSQL") : prefix_(prefix) {}

  private:
    std::string prefix_;
    std::string var(const char* name, const char* fallback = "") const {
        return env((prefix_ + "_" + name).c_str()).value_or(fallback);
    }

  public:
    std::string host = var("HOST", "127.0.0.1");
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(var("PORT", "0")));
    std::string socket = var("SOCKET");
    std::string adminUser = var("ADMIN_USER");
    std::string adminPassword = var("ADMIN_PASSWORD");
    std::string user = var("USER");
    std::string password = var("PASSWORD");
    std::string emptyUser = var("EMPTY_USER");
    std::string tlsUser = var("TLS_USER");
    std::string tlsPassword = var("TLS_PASSWORD");
    std::string database = var("DATABASE");
    std::string ca = var("CA");

    // A profile of `loginUser` over plain TCP, with a new id (the query log keys on it).
    ConnectionProfile profile(const std::string& loginUser, const std::string& schema = "") const {
        ConnectionProfile p;
        p.id = UUID::random();
        p.name = "test " + loginUser;
        p.host = host;
        p.port = port;
        p.user = loginUser;
        p.defaultSchema = schema;
        p.tls = ConnectionProfile::TLSMode::disabled;
        return p;
    }
    // A profile of the admin account on the test database, TLS off, with a new id.
    ConnectionProfile adminProfile(bool readOnly = false) const {
        ConnectionProfile p = profile(adminUser, database);
        p.name = readOnly ? "read-only admin" : "admin";
        p.readOnly = readOnly;
        return p;
    }
};

}  // namespace quarn::test

// Skips the current test unless the harness's MariaDB is running.
#define QUARN_REQUIRE_MARIADB() QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT")
// Skips the current test unless both of the harness's MariaDB servers are running.
#define QUARN_REQUIRE_TWO_MARIADBS()                     \
    do {                                                 \
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT");  \
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL2_PORT"); \
    } while (0)
