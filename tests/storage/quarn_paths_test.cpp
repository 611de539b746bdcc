/*
 * Checks where the data folder lies, which paths hang off it and how its working folders are made.
 * The first test asks for the root under changing environments. The others set it by hand with
 * setRoot, which is state shared by the whole process, so each points it into its own temporary
 * folder before using a path.
 */
#include "core/storage/quarn_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/storage/quarn_error.h"
#include "core/storage/stores.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

TEST(QuarnPaths, RootFromTheEnvironment) {
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* name;
        std::optional<std::string> quarnHome, xdg, home;
        std::optional<fs::path> expected;  // none: a clear error
    };
    // QUARN_HOME wins whenever it is set, then an absolute XDG_DATA_HOME, then a HOME that isn't
    // empty. With "xdg" and "/home/u" for the last two, the relative one is passed over and the
    // result is /home/u/.local/share/Quarn. `cwd / ""` ends in a separator, which matters because
    // path equality compares element by element.
    const Case cases[] = {
        {"QUARN_HOME wins", "/data/q", "/xdg", "/home/u", fs::path("/data/q")},
        {"relative QUARN_HOME counts from the current folder", "rel/q", "/xdg", "/home/u", cwd / "rel/q"},
        {"empty QUARN_HOME still counts", "", "/xdg", "/home/u", cwd / ""},
        {"XDG_DATA_HOME", std::nullopt, "/xdg", "/home/u", fs::path("/xdg/Quarn")},
        {"relative XDG_DATA_HOME is ignored", std::nullopt, "xdg", "/home/u",
         fs::path("/home/u/.local/share/Quarn")},
        {"HOME", std::nullopt, std::nullopt, "/home/u", fs::path("/home/u/.local/share/Quarn")},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty HOME", std::nullopt, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so the settings of one case end with its iteration.
        ScopedEnv a("QUARN_HOME", c.quarnHome), b("XDG_DATA_HOME", c.xdg), d("HOME", c.home);
        if (c.expected) {
            EXPECT_EQ(QuarnPaths::rootFromEnvironment(), *c.expected) << c.name;
        } else {
            try {
                QuarnPaths::rootFromEnvironment();
                ADD_FAILURE() << c.name << ": no error";
            } catch (const QuarnError& e) {
                EXPECT_EQ(e.kind(), QuarnError::Kind::preflight) << c.name;
                EXPECT_NE(std::string(e.what()).find("QUARN_HOME"), std::string::npos) << c.name;
            }
        }
    }
}

TEST(QuarnPaths, MembersFollowTheCurrentRoot) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir.path());
    EXPECT_EQ(QuarnPaths::connections(), dir / "connections.json");
    EXPECT_EQ(QuarnPaths::jobs(), dir / "jobs.json");
    EXPECT_EQ(QuarnPaths::history(), dir / "history.json");
    EXPECT_EQ(QuarnPaths::sshKnownHosts(), dir / "known_hosts");
    EXPECT_EQ(QuarnPaths::logs(), dir / "logs");
    EXPECT_EQ(QuarnPaths::restoreProgress(), dir / "restore-progress");
    EXPECT_EQ(QuarnPaths::scripts(), dir / "scripts");
    QuarnPaths::setRoot(dir / "other");
    // The store is asked for after the second setRoot, so its file must lie under the new root.
    EXPECT_EQ(Stores::history().url(), dir / "other" / "history.json");
}

TEST(QuarnPaths, EnsureCreatesTheWorkingFoldersAndStopsAtTheFirstFailure) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir / "a" / "b");
    QuarnPaths::ensure();
    QuarnPaths::ensure();  // existing folders are no error
    for (const char* sub : {"logs", "restore-progress", "scripts"})
        EXPECT_TRUE(fs::is_directory(dir / "a/b" / sub));

    // The temporary stream closes at the end of this statement, so the file is there before
    // ensure() runs. A regular file can't hold subfolders, which makes their creation fail.
    std::ofstream(dir / "file") << "x";
    QuarnPaths::setRoot(dir / "file");
    EXPECT_THROW(QuarnPaths::ensure(), fs::filesystem_error);
}

}  // namespace
}  // namespace quarn
