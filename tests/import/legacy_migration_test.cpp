// The former-edition import on fixture folders (tests/fixtures/legacy), with no Secret Service: the
// data folder, preferences, former agents and re-scheduling. Secrets: legacy_migration_itest.cpp.
#include "core/import/legacy_migration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/scheduler.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "platform/launchctl.h"
#include "platform/user_defaults.h"
#include "support/harness.h"
#include "support/launchctl_standin.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using LegacyMigration::Report;

// Handed to the import and expected back, as a string element, in the agent files it writes.
const std::string kCli = "/opt/quarn/bin/quarn-cli";
// The first two jobs are enabled and have former agents. The third is disabled, so it shows that a
// job can be synced without being loaded.
const std::string kJob1 = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kJob2 = "aaaaaaaa-0000-4000-8000-000000000002";
const std::string kJob3 = "aaaaaaaa-0000-4000-8000-000000000003";

class LegacyMigrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("HOME", home().string());
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        env_.set("QUARN_HOME", std::nullopt);
        // No bus listens at this path, so the secrets step finds nothing. That is why the third
        // value of each expected Report in these tests is 0.
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
        // Must name the same folder as HOME implies, since the tests look for imported files under
        // current().
        QuarnPaths::setRoot(current());
    }
    void TearDown() override { env_.restore(); }

    fs::path home() const { return dir_ / "user"; }
    fs::path former() const { return home() / ".local/share/Dorn"; }
    fs::path current() const { return home() / ".local/share/Quarn"; }
    fs::path agents() const { return home() / "Library/LaunchAgents"; }
    static fs::path fixture(const std::string& name) {
        return test::sourceDir() / "tests/fixtures/legacy" / name;
    }

    // Only the parent is created first: the copy makes the last folder itself but not the levels
    // above it. Working on a copy keeps the fixtures intact when the import deletes files.
    void installFormerFolder() {
        fs::create_directories(former().parent_path());
        fs::copy(fixture("Dorn"), former(), fs::copy_options::recursive);
    }
    void installFormerAgents() {
        fs::create_directories(agents());
        fs::copy(fixture("LaunchAgents"), agents(), fs::copy_options::recursive);
    }
    // Goes into the folder that XDG_CONFIG_HOME names, where the import looks for the former
    // preferences.
    void installFormerPreferences() {
        fs::create_directories(dir_ / "config");
        fs::copy_file(fixture("preferences/online.dorn.app.json"), dir_ / "config/online.dorn.app.json");
    }
    void installEverything() {
        installFormerFolder();
        installFormerAgents();
        installFormerPreferences();
    }

    // Runs the import under the one program identifier that the tests show to be accepted. An
    // empty result means that it didn't run at all, while a Report of zeros means that it ran and
    // found nothing.
    std::optional<Report> run() { return LegacyMigration::runIfNeeded(kCli, std::string("app.quarn")); }
    bool flagSet() { return platform::UserDefaults::standard().boolean("migratedFromDorn.v1"); }
    std::string domain() { return platform::Launchctl::domain(); }
    std::string agentPath(const std::string& id) {
        return (agents() / ("app.quarn.backup." + id + ".plist")).string();
    }

    test::TempDir dir_;
    test::LaunchctlStandIn launchctl_;
    test::ScopedEnvs env_;
};

// The identifier must match exactly: none, a longer one and one in capitals are all turned away.
// These refusals must also leave the flag unset, or the command-line program could use up the
// import before the application has run it.
TEST_F(LegacyMigrationTest, OtherProgramsAndSecondRunsDoNothing) {
    installEverything();
    EXPECT_EQ(LegacyMigration::runIfNeeded(kCli, std::nullopt), std::nullopt);
    EXPECT_EQ(LegacyMigration::runIfNeeded(kCli, std::string("app.quarn.cli")), std::nullopt);
    EXPECT_EQ(LegacyMigration::runIfNeeded(kCli, std::string("APP.QUARN")), std::nullopt);
    EXPECT_FALSE(fs::exists(current()));
    EXPECT_FALSE(flagSet());
    EXPECT_TRUE(launchctl_.take().empty());

    // With the flag set beforehand, the proper program does nothing either, although all the
    // former data is still waiting.
    platform::UserDefaults::standard().set("migratedFromDorn.v1", true);
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_FALSE(fs::exists(current()));
    EXPECT_TRUE(fs::exists(agents() / ("online.dorn.backup." + kJob1 + ".plist")));
}

TEST_F(LegacyMigrationTest, ImportsEverythingOnce) {
    installEverything();
    auto report = run();
    ASSERT_TRUE(report);
    // The folder was copied, three preferences came over, no secrets, and two former agents were
    // removed.
    EXPECT_EQ(*report, (Report{true, 3, 0, 2}));

    // The whole former folder came over; the former one is left in place.
    for (const char* name : {"jobs.json", "connections.json", "alerts.json", "logs/former-run.log"}) {
        // Compared with the fixture and not with the former folder, so damage to both copies would
        // still show.
        EXPECT_EQ(platform::readFile(current() / name), platform::readFile(fixture("Dorn") / name)) << name;
        EXPECT_TRUE(fs::exists(former() / name)) << name;
    }
    // No staging leftovers beside the copied items.
    for (const auto& e : fs::directory_iterator(current()))
        EXPECT_NE(e.path().filename().string().rfind(".import-", 0), 0u) << e.path();

    auto prefs = platform::UserDefaults::standard();
    EXPECT_EQ(prefs.string("mysqlshPath"), "/opt/mysqlsh/bin/mysqlsh");
    EXPECT_EQ(prefs.string("theme"), "dark");
    EXPECT_EQ(prefs.value("ai.config"), (nlohmann::json{{"provider", "anthropic"}}));
    EXPECT_TRUE(flagSet());

    // Former agents booted out and deleted; other files in the folder untouched; then every job
    // synced in stored order (the disabled one only booted out).
    EXPECT_FALSE(fs::exists(agents() / ("online.dorn.backup." + kJob1 + ".plist")));
    EXPECT_FALSE(fs::exists(agents() / ("online.dorn.backup." + kJob2 + ".plist")));
    // This name has the former prefix but not the plist ending, and the next has the ending but
    // not the prefix. Removal needs both.
    EXPECT_TRUE(fs::exists(agents() / "online.dorn.backup.notes.txt"));
    EXPECT_TRUE(fs::exists(agents() / "com.example.other.plist"));
    // Both former agents go before a new one is loaded, so no job is scheduled under two names at
    // once. Each enabled job is booted out before its bootstrap, which replaces an agent that is
    // already loaded. That makes two former bootouts, two pairs and one lone bootout: seven calls.
    // Reading the list also empties it, which the last check of this test relies on.
    EXPECT_EQ(launchctl_.take(), (std::vector<std::string>{
                                     "bootout " + domain() + "/online.dorn.backup." + kJob1,
                                     "bootout " + domain() + "/online.dorn.backup." + kJob2,
                                     "bootout " + domain() + "/app.quarn.backup." + kJob1,
                                     "bootstrap " + domain() + " " + agentPath(kJob1),
                                     "bootout " + domain() + "/app.quarn.backup." + kJob2,
                                     "bootstrap " + domain() + " " + agentPath(kJob2),
                                     "bootout " + domain() + "/app.quarn.backup." + kJob3,
                                 }));
    EXPECT_TRUE(fs::exists(agentPath(kJob1)));
    EXPECT_NE(platform::readFile(agentPath(kJob1))->find("<string>" + kCli + "</string>"), std::string::npos);
    EXPECT_FALSE(fs::exists(agentPath(kJob3)));

    // Nothing is imported twice.
    fs::remove(current() / "alerts.json");
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_FALSE(fs::exists(current() / "alerts.json"));
    EXPECT_TRUE(launchctl_.take().empty());
}

// Sets up one conflict of each kind before the import: a file, a folder and a preference. In each
// case the current one must survive.
TEST_F(LegacyMigrationTest, KeepsWhatAlreadyExists) {
    installEverything();
    fs::create_directories(current() / "logs");
    platform::writeFileAtomically(current() / "jobs.json", "[]");
    platform::writeFileAtomically(current() / "logs/current.log", "mine");
    platform::UserDefaults::standard().set("theme", "light");

    auto report = run();
    ASSERT_TRUE(report);
    // Still true for the folder, because items without a conflict, such as connections.json, are
    // copied. Theme is already set, so two of the three preferences come over.
    EXPECT_EQ(*report, (Report{true, 2, 0, 2}));
    EXPECT_EQ(platform::readFile(current() / "jobs.json"), "[]");
    // An existing folder is not merged into.
    EXPECT_FALSE(fs::exists(current() / "logs/former-run.log"));
    EXPECT_EQ(platform::readFile(current() / "logs/current.log"), "mine");
    EXPECT_EQ(platform::UserDefaults::standard().string("theme"), "light");
    // The current jobs (none) are the ones scheduled again.
    EXPECT_EQ(launchctl_.take().size(), 2u);
}

// Jobs arrive with the folder, but without former agents none of them is scheduled, and the agents
// folder isn't even created.
TEST_F(LegacyMigrationTest, NoFormerAgentsSchedulesNothing) {
    installFormerFolder();
    installFormerPreferences();
    auto report = run();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (Report{true, 3, 0, 0}));
    EXPECT_TRUE(launchctl_.take().empty());
    EXPECT_FALSE(fs::exists(agents()));
    EXPECT_TRUE(flagSet());
}

TEST_F(LegacyMigrationTest, WithQuarnHomeTheFolderStaysButTheRestComes) {
    installEverything();
    // The variable tells the import that the user chose a folder, and setRoot moves the paths
    // there; the test needs both to agree.
    env_.set("QUARN_HOME", (dir_ / "chosen").string());
    QuarnPaths::setRoot(dir_ / "chosen");
    auto report = run();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (Report{false, 3, 0, 2}));
    EXPECT_FALSE(fs::exists(dir_ / "chosen/jobs.json"));
    // No jobs in the chosen folder: only the former agents' bootouts.
    EXPECT_EQ(launchctl_.take().size(), 2u);
}

// Finding nothing still counts as a completed import: the first run gives a Report of zeros and
// sets the flag, so the second gives no Report.
TEST_F(LegacyMigrationTest, FreshUser) {
    EXPECT_EQ(run(), (Report{false, 0, 0, 0}));
    EXPECT_TRUE(flagSet());
    EXPECT_EQ(run(), std::nullopt);
}

TEST_F(LegacyMigrationTest, FlagIsSetEvenWhenStepsFail) {
    installEverything();
    // The current folder can't be created, and the former jobs can't be read from it.
    platform::writeFileAtomically(dir_ / "blocker", "");
    // The parent is a regular file, so creating a folder below it fails whatever the permissions,
    // even for root.
    QuarnPaths::setRoot(dir_ / "blocker" / "Quarn");
    // A former domain that isn't JSON reads as empty.
    platform::writeFileAtomically(dir_ / "config/online.dorn.app.json", "{not json");
    auto report = run();
    ASSERT_TRUE(report);
    // Folder and preferences fail, yet both former agents are still removed: one failed step
    // doesn't stop those after it.
    EXPECT_EQ(*report, (Report{false, 0, 0, 2}));
    EXPECT_TRUE(flagSet());
    EXPECT_EQ(launchctl_.take().size(), 2u);
    EXPECT_EQ(run(), std::nullopt);
}

TEST_F(LegacyMigrationTest, NoHomeFolderDoesNotCrash) {
    // Only the environment loses the home folder. The helpers build their paths from dir_, so the
    // next step can still write the former folder.
    env_.set("HOME", std::nullopt);
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    installFormerFolder();  // unreachable without a home: nothing is found
    EXPECT_EQ(LegacyMigration::runIfNeeded(kCli, std::string("app.quarn")), (Report{false, 0, 0, 0}));
}

}  // namespace
}  // namespace quarn
