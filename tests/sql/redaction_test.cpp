#include "core/sql/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(Redaction, AccountStatements) {
    const std::string mask = "'••••••'";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"no secrets", "SELECT a AS 'x' FROM t ORDER BY 'y'", "SELECT a AS 'x' FROM t ORDER BY 'y'"},
        {"identified by", "CREATE USER u IDENTIFIED BY 'secret'", "CREATE USER u IDENTIFIED BY " + mask},
        {"escaped quote", "ALTER USER u IDENTIFIED BY 'se\\'cr''et' ACCOUNT LOCK",
         "ALTER USER u IDENTIFIED BY " + mask + " ACCOUNT LOCK"},
        {"double quoted", "create user u identified by \"s\\\"x\"", "create user u identified by " + mask},
        {"word only ending in by", "GRANT x TO u IDENTIFIED XBY 'secret'", "GRANT x TO u IDENTIFIED XBY 'secret'"},
        {"unterminated", "CREATE USER u IDENTIFIED BY 'secret", "CREATE USER u IDENTIFIED BY 'secret"},
        {"set password", "SET PASSWORD FOR u@h = 'secret'", "SET PASSWORD FOR u@h = " + mask},
        {"identified with as", "CREATE USER u IDENTIFIED WITH mysql_native_password AS '*ABC'",
         "CREATE USER u IDENTIFIED WITH mysql_native_password AS " + mask},
        {"alias after password column", "SELECT password AS 'p' FROM users", "SELECT password AS " + mask + " FROM users"},
        {"password function", "SET PASSWORD = PASSWORD('secret')", "SET PASSWORD = PASSWORD(" + mask + ")"},
        {"via using password", "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('secret')",
         "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD(" + mask + ")"},
        {"via using hash", "CREATE USER u IDENTIFIED VIA mysql_native_password USING '*ABC'",
         "CREATE USER u IDENTIFIED VIA mysql_native_password USING " + mask},
        {"master password", "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD = 'secret'",
         "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD = " + mask},
        {"source password", "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD='secret'",
         "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD=" + mask},
        {"introducer", "CREATE USER u IDENTIFIED BY _utf8mb4'secret'", "CREATE USER u IDENTIFIED BY " + mask},
        {"introducer in password function", "SET PASSWORD = PASSWORD(_latin1 'secret')",
         "SET PASSWORD = PASSWORD(" + mask + ")"},
        {"by password hash", "GRANT USAGE ON *.* TO u IDENTIFIED BY PASSWORD '*ABC'",
         "GRANT USAGE ON *.* TO u IDENTIFIED BY PASSWORD " + mask},
        {"server options", "CREATE SERVER s OPTIONS (USER 'u', PASSWORD 'secret')",
         "CREATE SERVER s OPTIONS (USER 'u', PASSWORD " + mask + ")"},
        {"non-ascii text kept", "CREATE USER 'ü' IDENTIFIED BY 'é😀'", "CREATE USER 'ü' IDENTIFIED BY " + mask},
    };
    for (const auto& c : cases) EXPECT_EQ(SQL::redactingSecrets(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace quarn
