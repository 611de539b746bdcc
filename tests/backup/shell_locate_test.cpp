/*
 * Checks which MySQL Shell executable is picked, using small files that imitate scripts and Mach-O
 * binaries in a temporary folder. One test hands the search an explicit list of places and looks
 * at how unusable entries are skipped and which error remains. The other uses the default search,
 * where the saved setting comes before the environment variable. The second test changes its
 * setting and variable step by step, so its order matters.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/backup/mysql_shell.h"
#include "core/storage/quarn_error.h"
#include "platform/user_defaults.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Big-endian bytes, the order used by universal Mach-O headers: 0x0100000C becomes 01 00 00 0C.
// The braces build the string from four characters, so zero bytes are kept.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// A universal header with a single architecture entry. The third word is the CPU type, the one
// difference from the arm64 version below, and the zeros fill the rest of the 20-byte entry.
const std::string kIntelOnly = be32(0xCAFEBABE) + be32(1) + be32(0x01000007) + std::string(16, '\0');
const std::string kArm = be32(0xCAFEBABE) + be32(1) + be32(0x0100000C) + std::string(16, '\0');

// The stream is closed at the end of its statement, before the mode is changed. Setting the mode
// explicitly keeps the umask out of the result.
fs::path executable(const fs::path& p, const std::string& bytes, mode_t mode = 0755) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
    return p;
}

class LocateTest : public ::testing::Test {
  protected:
    // Keeps the developer's own settings and QUARN_MYSQLSH out of the search.
    void SetUp() override {
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        env_.set("QUARN_MYSQLSH", std::nullopt);
    }
    void TearDown() override { env_.restore(); }
    bool standardPathsEmpty() const {
        for (const auto& c : MySQLShell::candidates())
            if (fs::exists(c)) return false;
        return true;
    }

    test::TempDir dir_;
    test::ScopedEnvs env_;
};

TEST_F(LocateTest, OverExplicitPlaces) {
    // A path that doesn't exist stands for a machine without Rosetta, which is why the Intel-only
    // files must be refused.
    const fs::path noRosetta = dir_ / "no-rosetta";
    const auto intel = executable(dir_ / "intel" / "mysqlsh", kIntelOnly);
    const auto arm = executable(dir_ / "arm" / "mysqlsh", kArm);
    const auto script = executable(dir_ / "script" / "mysqlsh", "#!/bin/sh\nexit 0\n");
    const auto notExecutable = executable(dir_ / "plain" / "mysqlsh", "#!/bin/sh\n", 0644);
    fs::create_directories(dir_ / "link");
    fs::create_symlink(arm, dir_ / "link" / "mysqlsh");
    const auto intel2 = executable(dir_ / "intel2" / "mysqlsh", kIntelOnly);

    struct Case {
        const char* name;
        std::vector<fs::path> places;
        // A case fills in either this or the error. A path returned where an error was expected is
        // compared with an empty value and fails, and so does an error where a path was expected.
        std::optional<fs::path> found;
        std::optional<std::string> error;
    } cases[] = {
        {"first runnable wins", {script, arm}, script, {}},
        {"intel skipped for a later arm64", {intel, dir_ / "missing", arm}, arm, {}},
        {"symbolic link resolved", {dir_ / "link" / "mysqlsh"}, arm, {}},
        {"non-executable and missing skipped", {notExecutable, dir_ / "missing", script}, script, {}},
        {"a folder is no executable", {dir_ / "arm", script}, script, {}},
        {"only intel: the first refused path",
         {intel, intel2},
         {},
         QuarnError::shellWrongArchitecture(intel.string()).what()},
        {"nothing", {dir_ / "missing", notExecutable}, {}, QuarnError::shellNotFound().what()},
    };
    // When Intel-only files were all that turned up, the error names the first of them; with no
    // executable at all it is the plain not-found error. A folder is skipped even though it has
    // execute bits.
    for (const auto& c : cases) {
        try {
            auto found = MySQLShell::locate(c.places, noRosetta);
            EXPECT_EQ(std::optional<fs::path>(found), c.found) << c.name;
        } catch (const QuarnError& e) {
            EXPECT_EQ(std::optional<std::string>(e.what()), c.error) << c.name;
        }
    }
}

// Uses the search without arguments, which ends at the standard paths, so an installed shell would
// hide the not-found results.
TEST_F(LocateTest, SettingThenEnvironment) {
    if (!standardPathsEmpty()) GTEST_SKIP() << "a MySQL Shell is installed at a standard path";
    const auto fromSetting = executable(dir_ / "setting" / "mysqlsh", "#!/bin/sh\n");
    const auto fromEnv = executable(dir_ / "env" / "mysqlsh", "#!/bin/sh\n");
    auto defaults = platform::UserDefaults::standard();

    EXPECT_THROW(MySQLShell::locate(), QuarnError);
    env_.set("QUARN_MYSQLSH", fromEnv.string());
    EXPECT_EQ(MySQLShell::locate(), fromEnv);
    defaults.set("mysqlshPath", fromSetting.string());
    // Both places now hold a usable file, so this shows that the setting wins.
    EXPECT_EQ(MySQLShell::locate(), fromSetting);
    defaults.set("mysqlshPath", "");
    EXPECT_EQ(MySQLShell::locate(), fromEnv) << "an empty setting is ignored";
    defaults.set("mysqlshPath", (dir_ / "gone").string());
    EXPECT_EQ(MySQLShell::locate(), fromEnv) << "a missing setting path is skipped";
    // An empty variable counts as unset. With the setting still pointing to a missing file,
    // nothing is left to find.
    env_.set("QUARN_MYSQLSH", "");
    try {
        MySQLShell::locate();
        ADD_FAILURE() << "expected shellNotFound";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::shellNotFound);
    }
    // The version query turns the same failed search into an empty value instead of throwing.
    EXPECT_EQ(MySQLShell::version(), std::nullopt);
}

}  // namespace
}  // namespace quarn
