// What a server's version text says about its account features.
#include "core/admin/capabilities.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Each row pairs a version text with the capabilities expected from it, and several rows sit on
// either side of a switch: 8.0.20 has no comment support while 8.0.21 does, and 5.7.5 has no
// account lock while 5.7.6 does. Malformed text must still give a result: a leading v or a doubled
// period leaves the same values as the plain version, and a first number too long for an integer
// leaves all five flags off.
TEST(UserAdminCapabilities, FromVersionText) {
    struct Case {
        const char* version;
        // Filled by position, so the order matters: isMariaDB, roles, comment, accountLock,
        // passwordExpiry. The MariaDB rows expect roles and comment to be off at all the versions
        // listed.
        bool mariadb, roles, comment, lock, expiry;
        const char* plugin;
    } cases[] = {
        {"8.0.36", false, true, true, true, true, "caching_sha2_password"},
        {"8.0.20", false, true, false, true, true, "caching_sha2_password"},
        {"8.0.21", false, true, true, true, true, "caching_sha2_password"},
        {"8.0.3", false, true, false, true, true, "mysql_native_password"},
        {"8.0.4", false, true, false, true, true, "caching_sha2_password"},
        {"8.4.2", false, true, true, true, true, "caching_sha2_password"},
        {"9.1.0", false, true, true, true, true, "caching_sha2_password"},
        {"8.1", false, true, true, true, true, "caching_sha2_password"},
        {"5.7.5-log", false, false, false, false, true, "mysql_native_password"},
        {"5.7.6", false, false, false, true, true, "mysql_native_password"},
        {"5.7.44", false, false, false, true, true, "mysql_native_password"},
        {"5.6.51", false, false, false, false, false, "mysql_native_password"},
        {"6.0", false, false, false, true, true, "mysql_native_password"},
        {"7.4", false, false, false, true, true, "mysql_native_password"},
        {"10.4.1-MariaDB", true, false, false, false, false, "mysql_native_password"},
        {"10.4.2-MariaDB", true, false, false, true, false, "mysql_native_password"},
        {"10.4.3-MariaDB", true, false, false, true, true, "mysql_native_password"},
        {"10.11.6-MariaDB-0+deb12u1", true, false, false, true, true, "mysql_native_password"},
        {"11.4.2-MariaDB", true, false, false, true, true, "mysql_native_password"},
        {"10.3.39-MariaDB", true, false, false, false, false, "mysql_native_password"},
        {"5.5.5-10.6.12-MariaDB", true, false, false, false, false, "mysql_native_password"},
        {"10.6.12-MARIADB", true, false, false, true, true, "mysql_native_password"},
        {"", false, true, false, true, true, "mysql_native_password"},
        {"MariaDB", true, false, false, false, false, "mysql_native_password"},
        {"v8.0.36", false, true, true, true, true, "caching_sha2_password"},
        {"8..0.21", false, true, true, true, true, "caching_sha2_password"},
        {"99999999999999999999.5.7", false, false, false, false, false, "mysql_native_password"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run shows all failing rows, and the streamed
    // version text tells them apart.
    for (const auto& c : cases) {
        UserAdminCapabilities caps(c.version);
        EXPECT_EQ(caps.isMariaDB, c.mariadb) << c.version;
        EXPECT_EQ(caps.roles, c.roles) << c.version;
        EXPECT_EQ(caps.comment, c.comment) << c.version;
        EXPECT_EQ(caps.accountLock, c.lock) << c.version;
        EXPECT_EQ(caps.passwordExpiry, c.expiry) << c.version;
        EXPECT_EQ(caps.defaultPlugin, c.plugin) << c.version;
    }
    // Default construction equals 8.0.36, with all four features on. It differs from passing an
    // empty text, whose row above expects no comment support and mysql_native_password.
    EXPECT_EQ(UserAdminCapabilities(), UserAdminCapabilities("8.0.36"));
}

}  // namespace
}  // namespace quarn
