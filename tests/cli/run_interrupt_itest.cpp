// Signals to a running `quarn-cli run`: the run is cancelled as the engine's own cancel does it,
// every process it started is gone afterwards (MySQL Shell, its children, the SSH forward), the
// unfinished dump and the script file are removed, the history says cancelled, and the exit
// status is 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "core/storage/quarn_paths.h"
#include "core/storage/record_stores.h"
#include "core/storage/stores.h"
#include "support/backup_fixture.h"
#include "support/cli_runner.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One process as /proc shows it: its parent and its start time (so a reused pid is not mistaken for it).
struct ProcEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long started = 0;
    char state = '?';
    std::string name;
};

std::optional<ProcEntry> procEntry(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcEntry e;
    e.pid = pid;
    e.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 20) return std::nullopt;
    e.state = fields[0][0];
    e.parent = static_cast<pid_t>(std::stol(fields[1]));
    e.started = std::stoull(fields[19]);
    return e;
}

// Every live descendant of `root`, found by walking the parent links of all processes.
std::vector<ProcEntry> descendants(pid_t root) {
    std::map<pid_t, std::vector<ProcEntry>> children;
    for (const auto& d : fs::directory_iterator("/proc")) {
        const std::string name = d.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto e = procEntry(static_cast<pid_t>(std::stol(name)))) children[e->parent].push_back(*e);
    }
    std::vector<ProcEntry> out;
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (const auto& c : children[p]) {
            out.push_back(c);
            todo.push_back(c.pid);
        }
    }
    return out;
}

bool alive(const ProcEntry& e) {
    auto now = procEntry(e.pid);
    return now && now->started == e.started && now->state != 'Z' && now->state != 'X';
}

template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class RunInterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
        if (!test::env("QUARN_TEST_SECRET_SERVICE"))
            GTEST_SKIP() << "test service not running (Secret Service)";
        if (!test::env("QUARN_TEST_SSH_PORT")) GTEST_SKIP() << "test service not running (sshd)";
        fixture = std::make_unique<test::BackupFixture>("quarn_cli_interrupt_test");
        auto profile = fixture->profile();
        test::useTestSSH(profile);
        job = fixture->job();
        Stores::connections().save({profile});
        Stores::jobs().save({job});
    }

    std::unique_ptr<test::RunningCli> start(const fs::path& ready, const std::string& failModes) {
        return std::make_unique<test::RunningCli>(
            std::vector<std::string>{"run", job.id.uuidString()},
            platform::Environment{{"QUARN_HOME", fixture->dataFolder().string()},
                                  {"QUARN_MYSQLSH", fixture->standIn().string()},
                                  {"QUARN_STANDIN_FAIL", failModes},
                                  {"QUARN_STANDIN_READY", ready.string()},
                                  {"QUARN_STANDIN_HANG_SECONDS", "120"},
                                  {"QUARN_STANDIN_GRANDCHILD_SECONDS", "120"}});
    }

    std::unique_ptr<test::BackupFixture> fixture;
    BackupJob job;
};

struct Stalled {
    nlohmann::json ready;         // the stand-in's pid, its grandchild's and the dump folder
    std::vector<ProcEntry> tree;  // every process of the run at that moment
};

// Waits until the stand-in is mid-dump, then notes every process the run has.
Stalled waitUntilStalled(const test::RunningCli& cli, const fs::path& ready) {
    Stalled s;
    EXPECT_TRUE(waitFor([&] { return fs::exists(ready); }, 60s)) << "the stand-in never got mid-dump";
    if (!fs::exists(ready)) return s;
    std::ifstream in(ready);
    s.ready = nlohmann::json::parse(in);
    s.tree = descendants(cli.pid());
    return s;
}

void expectRunCleanedUp(const Stalled& s, const test::CliOutcome& o, int status, const fs::path& dataFolder) {
    EXPECT_EQ(o.status.signal, 0);
    EXPECT_EQ(o.status.code, status) << o.out << o.err;
    EXPECT_NE(o.err.find("] cancelled: \n"), std::string::npos) << o.err;

    // The stand-in, its grandchild and the SSH forward were all among the run's processes, and none is left.
    std::set<std::string> names;
    std::set<pid_t> pids;
    for (const auto& e : s.tree) {
        names.insert(e.name);
        pids.insert(e.pid);
    }
    EXPECT_TRUE(names.count("ssh")) << "no SSH forward was seen";
    EXPECT_TRUE(pids.count(s.ready["pid"].get<pid_t>()));
    ASSERT_TRUE(s.ready["grandchild"].is_number());
    EXPECT_TRUE(pids.count(s.ready["grandchild"].get<pid_t>()));
    for (const auto& e : s.tree)
        EXPECT_TRUE(waitFor([&] { return !alive(e); }, 10s)) << e.name << " " << e.pid << " outlived the run";

    EXPECT_FALSE(fs::exists(s.ready["dir"].get<std::string>())) << "the unfinished dump was left";
    std::vector<std::string> scripts;
    for (const auto& f : fs::directory_iterator(dataFolder / "scripts")) scripts.push_back(f.path().string());
    EXPECT_TRUE(scripts.empty()) << scripts.front();

    auto history = Stores::history().load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, RunRecord::Status::cancelled);
    EXPECT_TRUE(history[0].finishedAt.has_value());
}

TEST_F(RunInterruptTest, EachSignalCancelsTheRunAndEndsWithItsStatus) {
    struct Case {
        const char* name;
        int signal;
        bool toGroup;
        int status;
    } cases[] = {
        {"SIGTERM to the process", SIGTERM, false, 143},
        {"SIGINT to its process group", SIGINT, true, 130},
        {"SIGHUP to the process", SIGHUP, false, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stores::history().save({});
        const fs::path ready = fixture->home() / ("ready-" + std::to_string(c.signal));
        auto cli = start(ready, "stall,grandchild");
        Stalled s = waitUntilStalled(*cli, ready);
        ASSERT_EQ(::kill(c.toGroup ? -cli->pid() : cli->pid(), c.signal), 0);
        auto outcome = cli->wait();
        expectRunCleanedUp(s, outcome, c.status, fixture->dataFolder());
    }
}

TEST_F(RunInterruptTest, MoreSignalsDuringTheCleanUpDoNotCutItShort) {
    // The stand-in ignores the interrupt, so the clean-up waits out the grace period before it
    // terminates MySQL Shell; the signals sent meanwhile must not end the tool first.
    const fs::path ready = fixture->home() / "ready";
    auto cli = start(ready, "stall,grandchild,ignore-interrupt");
    Stalled s = waitUntilStalled(*cli, ready);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(cli->pid(), SIGTERM), 0);
    // The grandchild goes with the interrupt to MySQL Shell's group; the stand-in itself stays.
    const ProcEntry* grandchild = nullptr;
    const ProcEntry* standIn = nullptr;
    for (const auto& e : s.tree) {
        if (e.pid == s.ready["grandchild"].get<pid_t>()) grandchild = &e;
        if (e.pid == s.ready["pid"].get<pid_t>()) standIn = &e;
    }
    ASSERT_TRUE(grandchild && standIn);
    ASSERT_TRUE(waitFor([&] { return !alive(*grandchild); }, 10s));
    ASSERT_EQ(::kill(-cli->pid(), SIGINT), 0);
    ASSERT_EQ(::kill(cli->pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(cli->pid(), SIGHUP), 0);
    EXPECT_TRUE(alive(*standIn));
    auto outcome = cli->wait();
    // The tool ended only once the grace period had passed and MySQL Shell was terminated.
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, 14s);
    expectRunCleanedUp(s, outcome, 143, fixture->dataFolder());
}

// kill -9, which no handler can catch: MySQL Shell ends with the tool (its death signal), and the
// stand-in's own child with it (the stand-in gives its child the same kind of signal). The record
// stays "running", as nothing of the tool is left to finish it.
TEST(RunKilledTest, NoProcessOfTheRunOutlivesKillNine) {
    if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
    if (!test::env("QUARN_TEST_SECRET_SERVICE")) GTEST_SKIP() << "test service not running (Secret Service)";
    test::BackupFixture fixture("quarn_cli_killed_test");
    const BackupJob job = fixture.job();
    Stores::connections().save({fixture.profile()});
    Stores::jobs().save({job});
    const fs::path ready = fixture.home() / "ready";
    test::RunningCli cli({"run", job.id.uuidString()}, {{"QUARN_HOME", fixture.dataFolder().string()},
                                                        {"QUARN_MYSQLSH", fixture.standIn().string()},
                                                        {"QUARN_STANDIN_FAIL", "stall,grandchild"},
                                                        {"QUARN_STANDIN_READY", ready.string()},
                                                        {"QUARN_STANDIN_HANG_SECONDS", "120"},
                                                        {"QUARN_STANDIN_GRANDCHILD_SECONDS", "120"},
                                                        {"QUARN_STANDIN_GRANDCHILD_PDEATHSIG", "KILL"}});
    Stalled s = waitUntilStalled(cli, ready);
    ASSERT_TRUE(s.ready["grandchild"].is_number());
    std::set<pid_t> pids;
    for (const auto& e : s.tree) pids.insert(e.pid);
    ASSERT_TRUE(pids.count(s.ready["pid"].get<pid_t>()));
    ASSERT_TRUE(pids.count(s.ready["grandchild"].get<pid_t>()));

    ASSERT_EQ(::kill(cli.pid(), SIGKILL), 0);
    EXPECT_EQ(cli.wait().status.signal, SIGKILL);
    for (const auto& e : s.tree)
        EXPECT_TRUE(waitFor([&] { return !alive(e); }, 5s)) << e.name << " " << e.pid << " outlived the tool";
    const auto history = Stores::history().load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, RunRecord::Status::running);
}

}  // namespace
}  // namespace quarn
