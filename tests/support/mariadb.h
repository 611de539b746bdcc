#pragma once
// The harness's MariaDB server (scripts/services/mariadb.sh), as the variables it exports.
#include <cstdint>
#include <string>

#include "core/model/connection.h"
#include "support/harness.h"

namespace quarn::test {

struct MariaDB {
    std::string host = env("QUARN_TEST_MYSQL_HOST").value_or("127.0.0.1");
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(env("QUARN_TEST_MYSQL_PORT").value_or("0")));
    std::string socket = env("QUARN_TEST_MYSQL_SOCKET").value_or("");
    std::string adminUser = env("QUARN_TEST_MYSQL_ADMIN_USER").value_or("");
    std::string adminPassword = env("QUARN_TEST_MYSQL_ADMIN_PASSWORD").value_or("");
    std::string user = env("QUARN_TEST_MYSQL_USER").value_or("");
    std::string password = env("QUARN_TEST_MYSQL_PASSWORD").value_or("");
    std::string emptyUser = env("QUARN_TEST_MYSQL_EMPTY_USER").value_or("");
    std::string tlsUser = env("QUARN_TEST_MYSQL_TLS_USER").value_or("");
    std::string tlsPassword = env("QUARN_TEST_MYSQL_TLS_PASSWORD").value_or("");
    std::string database = env("QUARN_TEST_MYSQL_DATABASE").value_or("");
    std::string ca = env("QUARN_TEST_MYSQL_CA").value_or("");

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
