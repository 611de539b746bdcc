/*
 * Checks a small settings store that keeps each domain in a JSON file of its own in the
 * configuration folder. The fixture points XDG_CONFIG_HOME at a temporary folder, so the tests
 * neither read nor change the user's real settings.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn::platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
  protected:
    // Must stay above config_: members are built in order of declaration, and config_ takes its
    // path from this folder.
    test::TempDir dir_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().string()};
};

TEST_F(UserDefaultsTest, MissingDomainReadsEmpty) {
    UserDefaults d("app.quarn");
    EXPECT_EQ(d.file(), dir_ / "app.quarn.json");
    EXPECT_FALSE(d.value("mysqlshPath"));
    EXPECT_FALSE(d.boolean("flag"));
    EXPECT_TRUE(d.dictionary().empty());
}

TEST_F(UserDefaultsTest, SetReadRemoveRoundTrip) {
    auto d = UserDefaults::standard();
    d.set("mysqlshPath", "/opt/mysqlsh");
    // The dots are part of the key and open no nested objects.
    d.set("keychain.v2.app.quarn.mysql.X", true);
    EXPECT_EQ(d.string("mysqlshPath"), "/opt/mysqlsh");
    EXPECT_TRUE(d.boolean("keychain.v2.app.quarn.mysql.X"));
    EXPECT_FALSE(d.string("keychain.v2.app.quarn.mysql.X"));  // not a string
    d.remove("mysqlshPath");
    EXPECT_FALSE(d.value("mysqlshPath"));
    EXPECT_TRUE(d.boolean("keychain.v2.app.quarn.mysql.X"));
    struct stat st {};
    ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
    // Settings may be private, so the file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, DamagedFileReadsEmptyAndIsReplacedOnWrite) {
    { std::ofstream(dir_ / "app.quarn.json") << "{not json"; }
    auto d = UserDefaults::standard();
    EXPECT_TRUE(d.dictionary().empty());
    d.set("a", 1);
    // The write succeeds despite the damage, and the value can be read back.
    EXPECT_EQ(d.value("a"), nlohmann::json(1));
}

TEST_F(UserDefaultsTest, DomainsAreSeparateFilesAndNamesCannotEscape) {
    UserDefaults a("online.dorn.app"), b("app.quarn");
    a.set("k", "old");
    EXPECT_FALSE(b.value("k"));
    // The domain becomes a file name, so an empty name, ".." or a slash is refused when the object
    // is constructed.
    for (const char* bad : {"", "..", "../x", "a/b"})
        EXPECT_THROW(UserDefaults{bad}, std::invalid_argument) << bad;
}

}  // namespace
}  // namespace quarn::platform
