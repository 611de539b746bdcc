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

    // A profile of the admin account on the test database, TLS off, with a new id.
    ConnectionProfile adminProfile(bool readOnly = false) const {
        ConnectionProfile p;
        p.id = UUID::random();
        p.name = readOnly ? "read-only admin" : "admin";
        p.host = host;
        p.port = port;
        p.user = adminUser;
        p.defaultSchema = database;
        p.tls = ConnectionProfile::TLSMode::disabled;
        p.readOnly = readOnly;
        return p;
    }
};

}  // namespace quarn::test

// Skips the current test unless the harness's MariaDB is running.
#define QUARN_REQUIRE_MARIADB() QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT")
