// Per-job launchd agents: the property lists (read back by plistlib and xmllint) and the launchctl
// calls of each sync, recorded by a stand-in launchctl.
#include "core/backup/scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "platform/launchctl.h"
#include "platform/process.h"
#include "support/harness.h"
#include "support/launchctl_standin.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

using nlohmann::json;

// Runs a program to its end and returns its standard output and standard error merged into one
// string, so a failing reader's own message can go straight into the assertion text. A death by
// signal is folded into the status as 128 plus the signal number, as shells do: signal 9 gives
// 137, which can't be mistaken for the 0 of success.
std::string run(const std::string& program, std::vector<std::string> args, int* status = nullptr) {
    std::string out;
    platform::Process::Options o;
    o.program = program;
    o.arguments = std::move(args);
    o.input = platform::Process::Stdio::null;
    o.onOutput = [&](std::string_view c) { out.append(c); };
    o.onError = [&](std::string_view c) { out.append(c); };
    auto s = platform::Process::spawn(std::move(o))->wait();
    if (status) *status = s.signal ? 128 + s.signal : s.code;
    return out;
}

// Sends all that a sync writes into a temporary folder: the agents folder follows HOME, and logs
// and scripts follow the data root. Without both redirections a test run would put real agents
// into the home folder of whoever runs it.
class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("HOME", (dir_ / "user").string());
        // An inherited QUARN_HOME would turn up in the property list as EnvironmentVariables. The
        // property list test sets it again for its own cases.
        env_.set("QUARN_HOME", std::nullopt);
        QuarnPaths::setRoot(dir_ / "data");
    }
    void TearDown() override { env_.restore(); }

    // Jobs built here share one fixed id, hence one label and one property list path, so syncing a
    // second job replaces the first. The connection id can be random because no assertion looks at
    // it.
    BackupJob job(Schedule schedule, bool enabled = true) {
        BackupJob j;
        // Written in upper case with letters in it, so the tests can tell the two spellings apart:
        // the label and file name use lower case, the program arguments upper case.
        j.id = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
        j.name = "Nightly";
        j.connectionID = UUID::random();
        j.scope = BackupScope::instance();
        j.destination = "/backups";
        j.schedule = std::move(schedule);
        j.enabled = enabled;
        return j;
    }

    std::vector<std::string> calls() { return launchctl_.take(); }

    // bootout names the loaded service as domain/label, while bootstrap below takes the domain and
    // the property list path as two separate arguments.
    std::string bootout() {
        return "bootout " + platform::Launchctl::domain() +
               "/app.quarn.backup.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    }
    std::string bootstrap() {
        return "bootstrap " + platform::Launchctl::domain() + " " + plistPath().string();
    }
    std::filesystem::path plistPath() {
        return dir_ / "user/Library/LaunchAgents/app.quarn.backup.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.plist";
    }

    test::TempDir dir_;
    test::ScopedEnvs env_;
    test::LaunchctlStandIn launchctl_;
};

TEST_F(SchedulerTest, LabelsAndPaths) {
    auto j = job(Schedule::daily(2, 30));
    EXPECT_EQ(Scheduler::label(j), "app.quarn.backup.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(Scheduler::agentsFolder(), dir_ / "user/Library/LaunchAgents");
    EXPECT_EQ(Scheduler::plistURL(j), plistPath());
    // A manual schedule has nothing for launchd to run, so there is no property list at all rather
    // than one without a schedule.
    EXPECT_FALSE(Scheduler::plist(job(Schedule::manual()), "/bin/quarn-cli"));
}

// The cases run over the same file, so each sync after the first also has to replace the previous
// list completely. Comparing parsed values ignores key order and still fails on a missing or an
// extra key.
TEST_F(SchedulerTest, PropertyListsReadBackByRealReaders) {
    struct Case {
        const char* name;
        Schedule schedule;
        // Absent means the variable is unset and the list must have no EnvironmentVariables; an
        // empty string is a set value and must still be written.
        std::optional<std::string> quarnHome;
        // Merged into the top level of the expected object. The double braces make json build an
        // object from key and value pairs.
        json scheduleEntries;
    };
    // Hours become seconds with a minimum of one hour, so 0 and -5 both give 3600 and 6 gives
    // 21600. A count whose seconds would overflow ends at the largest whole number of hours that
    // fits in 64 bits, 9223372036854774000. Weekdays count from Sunday as 1 and are written as day
    // minus one, wrapped to 0 through 6: 1 gives 0, 7 gives 6, and the out-of-range 0 and 8 give 6
    // and 0.
    const Case cases[] = {
        {"every 0 hours", Schedule::everyHours(0), std::nullopt, {{"StartInterval", 3600}}},
        {"every hour", Schedule::everyHours(1), std::nullopt, {{"StartInterval", 3600}}},
        {"every -5 hours", Schedule::everyHours(-5), std::nullopt, {{"StartInterval", 3600}}},
        {"every 6 hours",
         Schedule::everyHours(6),
         std::string("/srv/quarn & co"),
         {{"StartInterval", 21600}}},
        {"every huge count",
         Schedule::everyHours(INT64_MAX),
         std::nullopt,
         {{"StartInterval", INT64_MAX / 3600 * 3600}}},
        {"daily 7:30",
         Schedule::daily(7, 30),
         std::string(""),
         {{"StartCalendarInterval", {{"Hour", 7}, {"Minute", 30}}}}},
        {"weekly Sunday",
         Schedule::weekly(1, 23, 0),
         std::nullopt,
         {{"StartCalendarInterval", {{"Weekday", 0}, {"Hour", 23}, {"Minute", 0}}}}},
        {"weekly Saturday",
         Schedule::weekly(7, 4, 5),
         std::string("/data/zoë <x>"),
         {{"StartCalendarInterval", {{"Weekday", 6}, {"Hour", 4}, {"Minute", 5}}}}},
        {"weekly 0",
         Schedule::weekly(0, 1, 2),
         std::nullopt,
         {{"StartCalendarInterval", {{"Weekday", 6}, {"Hour", 1}, {"Minute", 2}}}}},
        {"weekly 8",
         Schedule::weekly(8, 1, 2),
         std::nullopt,
         {{"StartCalendarInterval", {{"Weekday", 0}, {"Hour", 1}, {"Minute", 2}}}}},
    };
    const std::string cli = "/Applications/Q & A <tools>/Ünïcødé 日本/quarn-cli";
    for (const auto& c : cases) {
        // Set before the sync, which picks the variable up from the environment while it builds
        // the list.
        env_.set("QUARN_HOME", c.quarnHome);
        auto j = job(c.schedule);
        Scheduler::sync(j, cli);
        ASSERT_TRUE(std::filesystem::exists(plistPath())) << c.name;
        int status = -1;
        std::string lint = run("/usr/bin/xmllint", {"--noout", plistPath().string()}, &status);
        EXPECT_EQ(status, 0) << c.name << ": " << lint;
        // FMT_XML makes plistlib refuse the binary format. Python integers have no size limit, so
        // the huge interval comes back unrounded, and ensure_ascii=False prints the non-ASCII text
        // as it is.
        std::string read =
            run("/usr/bin/python3",
                {"-c",
                 "import json, plistlib, sys\n"
                 "with open(sys.argv[1], 'rb') as f: v = plistlib.load(f, fmt=plistlib.FMT_XML)\n"
                 "print(json.dumps(v, ensure_ascii=False))",
                 plistPath().string()},
                &status);
        ASSERT_EQ(status, 0) << c.name << ": " << read;
        std::string log = (dir_ / "data/logs/scheduler.log").string();
        json expected{{"Label", "app.quarn.backup.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                      {"ProgramArguments", {cli, "run", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}},
                      {"ProcessType", "Background"},
                      {"LowPriorityIO", false},
                      {"StandardOutPath", log},
                      {"StandardErrorPath", log}};
        if (c.quarnHome) expected["EnvironmentVariables"] = {{"QUARN_HOME", *c.quarnHome}};
        expected.update(c.scheduleEntries);
        EXPECT_EQ(json::parse(read), expected) << c.name;
        // Even the first case, with nothing installed yet, begins with a bootout: sync sends it
        // without asking whether the job is loaded. Taking the calls here also empties the record
        // for the next case.
        EXPECT_EQ(calls(), (std::vector<std::string>{bootout(), bootstrap()})) << c.name;
    }
}

// The steps build on each other through the one shared property list, so their order matters.
TEST_F(SchedulerTest, SyncSequences) {
    auto enabled = job(Schedule::daily(2, 30));
    auto disabled = job(Schedule::daily(2, 30), false);
    auto manual = job(Schedule::manual());

    EXPECT_FALSE(Scheduler::isInstalled(enabled));
    Scheduler::sync(enabled, "/bin/quarn-cli");
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout(), bootstrap()}));
    EXPECT_TRUE(Scheduler::isInstalled(enabled));
    // Sync also prepares the scripts folder under the data root.
    EXPECT_TRUE(std::filesystem::is_directory(QuarnPaths::scripts()));

    // Re-sync: boot out, rewrite, bootstrap; still one file.
    Scheduler::sync(job(Schedule::everyHours(6)), "/bin/quarn-cli");
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout(), bootstrap()}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Scheduler::agentsFolder()), {}), 1);
    // Six hours are 21600 seconds, which shows that the new schedule replaced the daily one in the
    // file.
    EXPECT_NE(platform::readFile(plistPath())->find("<integer>21600</integer>"), std::string::npos);

    // A disabled job is handled like a removal: bootout, delete the file, no bootstrap. The manual
    // job below takes the same path.
    Scheduler::sync(disabled, "/bin/quarn-cli");
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout()}));
    EXPECT_FALSE(Scheduler::isInstalled(disabled));

    Scheduler::sync(enabled, "/bin/quarn-cli");
    calls();
    Scheduler::sync(manual, "/bin/quarn-cli");
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout()}));
    EXPECT_FALSE(Scheduler::isInstalled(manual));

    Scheduler::sync(enabled, "/bin/quarn-cli");
    calls();
    Scheduler::remove(enabled);
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout()}));
    EXPECT_FALSE(Scheduler::isInstalled(enabled));

    // Never scheduled: nothing to delete, no failure.
    Scheduler::remove(enabled);
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout()}));
}

TEST_F(SchedulerTest, MissingLaunchctlIsIgnored) {
    // The program path is held outside the fixture, so it is saved here and put back at the end
    // for whatever runs next.
    auto standIn = platform::Launchctl::program();
    platform::Launchctl::setProgram(dir_ / "no-such-launchctl");
    auto j = job(Schedule::daily(1, 0));
    // A launchctl that can't be started is reported as -1 rather than thrown, which is what lets
    // sync and remove carry on.
    EXPECT_EQ(Scheduler::launchctl({"list"}), -1);
    EXPECT_NO_THROW(Scheduler::sync(j, "/bin/quarn-cli"));
    // Being installed is judged by the property list file and not by launchd, so it holds although
    // nothing was loaded.
    EXPECT_TRUE(Scheduler::isInstalled(j));
    EXPECT_NO_THROW(Scheduler::remove(j));
    EXPECT_FALSE(Scheduler::isInstalled(j));
    platform::Launchctl::setProgram(standIn);
}

// Each failing sync starts from an installed job, except the last. The old agent is booted out and
// its file deleted even though the new one can't be written, so launchd isn't left with outdated
// settings.
TEST_F(SchedulerTest, FailuresAreThrownAndLeaveNoStaleFile) {
    auto j = job(Schedule::daily(1, 0));
    Scheduler::sync(j, "/bin/quarn-cli");
    ASSERT_TRUE(Scheduler::isInstalled(j));
    calls();

    // A tool path that can't go into a property list.
    EXPECT_THROW(Scheduler::sync(j, "/bin/quarn\xff-cli"), std::invalid_argument);
    // The byte 0xFF can't occur in UTF-8, so the tool path is refused. The list from the sync
    // before is gone, and no bootstrap follows the bootout.
    EXPECT_FALSE(Scheduler::isInstalled(j));
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout()}));

    // A data folder that can't be created.
    Scheduler::sync(j, "/bin/quarn-cli");
    calls();
    // A plain file where a folder is needed: creating anything below it fails whatever the user's
    // permissions are. It blocks the data root first and the home folder afterwards.
    platform::writeFileAtomically(dir_ / "blocker", "");
    QuarnPaths::setRoot(dir_ / "blocker" / "data");
    EXPECT_THROW(Scheduler::sync(j, "/bin/quarn-cli"), std::filesystem::filesystem_error);
    EXPECT_FALSE(Scheduler::isInstalled(j));
    EXPECT_EQ(calls(), (std::vector<std::string>{bootout()}));

    // An agents folder that can't be created.
    QuarnPaths::setRoot(dir_ / "data");
    // The data root is usable again by now, so the error can come only from creating
    // Library/LaunchAgents below the blocker.
    env_.set("HOME", (dir_ / "blocker").string());
    EXPECT_THROW(Scheduler::sync(j, "/bin/quarn-cli"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace quarn
