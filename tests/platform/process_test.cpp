/*
 * Starts real children such as /bin/sh, /bin/sleep and /bin/cat through Process::spawn and checks
 * their exit status, signals, streams, environment and refusals to start. A test fills in Options,
 * often from shell(), spawns, then waits and compares what came back. Output arrives on another
 * thread, so it goes through a Sink, whose mutex guards the text and whose condition variable lets
 * a test wait for a marker the script prints. The tests read a Sink's final text after wait() has
 * returned, so they also depend on the output having been delivered by then. procState() looks
 * into /proc, which ties these tests to Linux.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

// Collects a stream's chunks from the reader thread.
struct Sink {
    // Guards text, which the reader thread appends to while the test thread reads it.
    std::mutex mutex;
    std::condition_variable grew;
    std::string text;
    // The returned handler keeps a pointer to this Sink, so the Sink must outlive the process that
    // calls it. The tests declare the Sink before the Process for that reason: locals are
    // destroyed in reverse order.
    Process::OutputHandler handler() {
        return [this](std::string_view chunk) {
            std::lock_guard lock(mutex);
            text.append(chunk);
            grew.notify_all();
        };
    }
    // Returns a copy taken under the lock, so the caller can search it while further chunks
    // arrive.
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
    // Waits until the text holds `needle`; false when `limit` passed first.
    bool waitFor(std::string_view needle, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first sleep, so text that came in before this call
        // counts and no wake-up is missed. It searches the whole text, so a needle split over two
        // chunks is found too.
        return grew.wait_for(lock, limit, [&] { return text.find(needle) != std::string::npos; });
    }
};

// Builds options that run the script through sh -c. They come back by value, so a test can add
// handlers, streams or a folder before it spawns.
Process::Options shell(std::string script) {
    Process::Options o;
    o.program = "/bin/sh";
    o.arguments = {"-c", std::move(script)};
    return o;
}

// True when `pid` is gone or a zombie nobody reaps would show up as state Z.
char procState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No readable stat file means the process is gone and has been reaped; the tests take 0 as
    // that answer.
    if (!std::getline(in, line)) return 0;
    // The name in parentheses may itself hold spaces or parentheses, so the search goes from the
    // right. In "42 (sh) S 1" the last ')' is at index 6 and the state letter at 6 + 2 = 8.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(ProcessTest, ExitStatuses) {
    // The expected pair is exit code, then signal. A child ended by a signal reports code 0 with
    // the signal number, so code 0 alone does not mean success. $$ is the shell's own pid, so the
    // script signals itself.
    struct Case {
        const char* name;
        const char* script;
        ExitStatus expected;
    } cases[] = {
        {"success", "exit 0", {0, 0}},
        {"failure", "exit 1", {1, 0}},
        {"high code", "exit 201", {201, 0}},
        {"killed by TERM", "kill -TERM $$", {0, SIGTERM}},
        {"killed by KILL", "kill -KILL $$", {0, SIGKILL}},
    };
    for (const auto& c : cases) {
        auto p = Process::spawn(shell(c.script));
        EXPECT_EQ(p->wait(), c.expected) << c.name;
        EXPECT_FALSE(p->isRunning()) << c.name;
        // The status must stay readable after wait() has already collected the child, which the
        // kernel allows just once.
        EXPECT_EQ(p->exitStatus(), c.expected) << c.name;
    }
}

TEST(ProcessTest, SignalsReachTheChild) {
    struct Case {
        const char* name;
        // A pointer to the member function lets one loop drive the three ways to signal.
        void (Process::*send)();
        int signal;
    } cases[] = {
        {"interrupt", &Process::interrupt, SIGINT},
        {"terminate", &Process::terminate, SIGTERM},
        {"kill", &Process::kill, SIGKILL},
    };
    for (const auto& c : cases) {
        Process::Options o;
        o.program = "/bin/sleep";
        o.arguments = {"30"};
        auto p = Process::spawn(o);
        // An empty result means the child is still running, so the exit seen below comes from the
        // signal and not from a failed start. The 5s wait is well under the 30s sleep, which rules
        // out a natural end.
        EXPECT_FALSE(p->waitFor(50ms)) << c.name;
        ((*p).*c.send)();
        auto st = p->waitFor(5s);
        ASSERT_TRUE(st) << c.name;
        EXPECT_EQ(st->signal, c.signal) << c.name;
    }
}

TEST(ProcessTest, SignalsReachTheWholeGroup) {
    Sink out;
    // The shell prints the pid of its background sleep and then stays in wait, so both processes
    // are alive when the signal is sent.
    auto o = shell("sleep 30 & echo $!; wait");
    o.onOutput = out.handler();
    auto p = Process::spawn(o);
    // Waiting for the newline makes sure the whole number has arrived; a chunk could otherwise end
    // in the middle of the pid.
    ASSERT_TRUE(out.waitFor("\n"));
    pid_t grandchild = std::stoi(out.get());
    p->terminate();
    ASSERT_TRUE(p->waitFor(5s));
    // The grandchild is not ours to wait for, so it is polled for up to 100 * 20ms = 2s. Signal 0
    // just asks whether the pid exists, and it succeeds for a zombie too; state Z therefore counts
    // as ended, as whoever inherited the process may not have reaped it yet.
    for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0 && procState(grandchild) != 'Z'; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(::kill(grandchild, 0) != 0 || procState(grandchild) == 'Z') << "grandchild still running";
}

TEST(ProcessTest, ChildHasItsOwnSessionAndNoTerminal) {
    Sink out;
    // Fields 5-7 of stat: process group, session, controlling terminal.
    auto q = shell("set -- $(cut -d' ' -f5,6,7 /proc/$$/stat); echo \"$1 $2 $3 $$\"");
    q.onOutput = out.handler();
    auto r = Process::spawn(q);
    EXPECT_TRUE(r->wait().succeeded());
    std::string pid = std::to_string(r->pid());
    // Group and session both equal to the pid mean the child leads both; terminal 0 means it has
    // none.
    EXPECT_EQ(out.get(), pid + " " + pid + " 0 " + pid + "\n");
}

TEST(ProcessTest, SeparatesOutputAndError) {
    Sink out, err;
    auto o = shell("printf out; printf err >&2; printf more");
    o.onOutput = out.handler();
    o.onError = err.handler();
    auto p = Process::spawn(o);
    EXPECT_TRUE(p->wait().succeeded());
    // The two pieces written to standard output are joined in order, with the error text kept out.
    // How the two streams interleave is not checked, since they are separate pipes.
    EXPECT_EQ(out.get(), "outmore");
    EXPECT_EQ(err.get(), "err");
}

TEST(ProcessTest, LargeOutputArrivesWhole) {
    // The handler runs on the reader thread, so the counters are atomic.
    std::atomic<size_t> bytes{0};
    std::atomic<bool> allZero{true};
    // 20,000,000 bytes are far more than a pipe holds, so the child can finish only if its output
    // is drained while it runs.
    auto o = shell("head -c 20000000 /dev/zero");
    o.onOutput = [&](std::string_view chunk) {
        bytes += chunk.size();
        if (chunk.find_first_not_of('\0') != std::string_view::npos) allZero = false;
    };
    auto p = Process::spawn(o);
    EXPECT_TRUE(p->wait().succeeded());
    EXPECT_EQ(bytes.load(), 20000000u);
    EXPECT_TRUE(allZero.load());
}

TEST(ProcessTest, StandardInputRoundTrip) {
    Sink out;
    Process::Options o;
    o.program = "/bin/cat";
    o.onOutput = out.handler();
    auto p = Process::spawn(o);
    // One MiB exceeds a pipe's default capacity in both directions. cat echoes while we still
    // write, so its output must be read in the meantime, or both sides would block.
    std::string big(1 << 20, 'x');
    EXPECT_TRUE(p->writeInput("secret\n"));
    EXPECT_TRUE(p->writeInput(big));
    // cat ends at end of input; without this call the wait below would not return.
    p->closeInput();
    EXPECT_FALSE(p->writeInput("after close"));
    EXPECT_TRUE(p->wait().succeeded());
    EXPECT_EQ(out.get(), "secret\n" + big);
}

TEST(ProcessTest, WritingToAnExitedChildFails) {
    Process::Options o;
    o.program = "/bin/true";
    auto p = Process::spawn(o);
    // Waiting first makes sure the reading end is gone before the write is tried.
    p->wait();
    // Without SIGPIPE ignored this would end the test process.
    EXPECT_FALSE(p->writeInput(std::string(200000, 'x')));
    EXPECT_FALSE(p->writeInput("x"));
}

TEST(ProcessTest, GrandchildHoldingThePipeDoesNotHang) {
    Sink out;
    // The background sleep inherits the shell's standard output, so the pipe reaches no end of
    // file for 30s although the shell exits at once.
    auto o = shell("sleep 30 & echo $!");
    o.onOutput = out.handler();
    // Limits how long wait() goes on for output after the child itself has ended. The bound of 10s
    // below lies between this 300ms and the 30s of the sleep.
    o.outputGrace = 300ms;
    auto p = Process::spawn(o);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(p->wait().succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The pid was printed before the shell exited, so it must have been delivered even though the
    // pipe never closed. The sleep is then killed so that it does not outlast the test.
    pid_t grandchild = std::stoi(out.get());
    ::kill(grandchild, SIGKILL);
}

// Covers three ways for a child to end: waited for, dropped while running, and dropped while it
// ignores SIGTERM. The pids are kept so that each can be looked up afterwards.
TEST(ProcessTest, NoZombiesLeft) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) {
        auto p = Process::spawn(shell("exit 3"));
        pids.push_back(p->pid());
        EXPECT_EQ(p->wait().code, 3);
    }
    {
        Process::Options o;
        o.program = "/bin/sleep";
        o.arguments = {"30"};
        auto running = Process::spawn(o);
        pids.push_back(running->pid());
    }  // dropped while running: terminated and reaped
    {
        Sink ready;
        auto o = shell("trap '' TERM; echo trapped; sleep 30");
        o.onOutput = ready.handler();
        auto stubborn = Process::spawn(o);
        pids.push_back(stubborn->pid());
        // If the drop came before the trap was set, SIGTERM would end the shell and the step up to
        // SIGKILL would go untested.
        ASSERT_TRUE(ready.waitFor("trapped")) << "the trap is set before the drop";
    }  // ignores SIGTERM: killed after the grace period
    // A child that was not reaped would still have a /proc entry, in state Z; state 0 shows that
    // the entry is gone.
    for (pid_t pid : pids) {
        char state = procState(pid);
        EXPECT_TRUE(state == 0) << "pid " << pid << " left in state " << state;
    }
    // Nothing of ours is left to reap either.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProcessTest, EnvironmentAndWorkingDirectory) {
    test::TempDir dir;
    Sink out;
    auto o = shell("echo \"$QUARN_X|$HOME|$(pwd)\"");
    // The given map replaces the inherited environment, so $HOME prints as empty. The value has a
    // space and a second '=' to show that it passes through unsplit.
    o.environment = Environment{{"QUARN_X", "a b=c"}, {"PATH", "/usr/bin:/bin"}};
    o.workingDirectory = dir.path();
    o.onOutput = out.handler();
    auto p = Process::spawn(o);
    EXPECT_TRUE(p->wait().succeeded());
    // The shell prints the resolved folder, so the expected path is made canonical in case the
    // temporary folder lies behind a symbolic link.
    EXPECT_EQ(out.get(), "a b=c||" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, InheritsTheEnvironmentByDefault) {
    // Set before the spawn, with o.environment left alone, so the child can get the variable only
    // from us.
    test::ScopedEnv set("QUARN_PROCESS_TEST", "inherited");
    EXPECT_EQ(currentEnvironment().at("QUARN_PROCESS_TEST"), "inherited");
    Sink out;
    auto o = shell("printf %s \"$QUARN_PROCESS_TEST\"");
    o.onOutput = out.handler();
    Process::spawn(o)->wait();
    EXPECT_EQ(out.get(), "inherited");
}

TEST(ProcessTest, NullStreams) {
    // With null input cat meets end of file at once and the script goes on. writeInput() fails
    // later because no input pipe exists.
    auto o = shell("cat; echo ignored; echo ignored >&2");
    o.input = Process::Stdio::null;
    o.output = Process::Stdio::null;
    o.error = Process::Stdio::null;
    auto p = Process::spawn(o);
    EXPECT_TRUE(p->wait().succeeded());
    EXPECT_FALSE(p->writeInput("x"));
}

// A failed start must show up as an exception from spawn(), not as a child with an odd exit code,
// and its message must name the program or folder at fault. "sh" is refused although a PATH search
// would find it.
TEST(ProcessTest, RefusesWhatCanNotStart) {
    test::TempDir dir;
    const std::string plain = (dir / "plain.txt").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // spawn. It is created without execute permission.
    std::ofstream(plain) << "not a program\n";
    struct Case {
        const char* name;
        std::string program;
        const char* folder;
        std::string mentions;
    } cases[] = {
        {"missing program", "/nonexistent/quarn-prog", nullptr, "/nonexistent/quarn-prog"},
        {"relative path", "sh", nullptr, "sh"},
        {"not executable", plain, nullptr, plain},
        {"missing folder", "/bin/true", "/nonexistent/dir", "/nonexistent/dir"},
    };
    for (auto& c : cases) {
        Process::Options o;
        o.program = c.program;
        if (c.folder) o.workingDirectory = c.folder;
        try {
            Process::spawn(o);
            ADD_FAILURE() << c.name << ": started";
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(ProcessTest, ChildDoesNotInheritOurIgnoredSignals) {
    // We ignore SIGPIPE; the child must get default dispositions back.
    Process::Options o;
    o.program = "/bin/sh";
    // head leaves after one byte, and the next write by yes then raises SIGPIPE, whose default
    // action ends it.
    o.arguments = {"-c", "yes | head -c 1 >/dev/null; exit 0"};
    auto p = Process::spawn(o);
    EXPECT_TRUE(p->waitFor(10s).has_value());
    Sink out;
    auto q = shell("grep SigIgn /proc/self/status");
    q.onOutput = out.handler();
    Process::spawn(q)->wait();
    auto at = out.get().find("SigIgn:");
    ASSERT_NE(at, std::string::npos) << out.get();
    // The label is 7 characters long, and stoull skips the tab after it before reading the
    // hexadecimal mask.
    unsigned long long ignored = std::stoull(out.get().substr(at + 7), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13, so the bit tested is 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out.get();
}

// The fork-and-exec start sets the child up as posix_spawn does: own session without a terminal,
// default signal dispositions and mask, the streams asked for, environment and folder, and the
// same refusals.
TEST(ProcessTest, ChildThatEndsWithUsIsSetUpAlike) {
    test::TempDir dir;
    Sink out, err;
    auto o = shell(
        "set -- $(cut -d' ' -f5,6,7 /proc/$$/stat); echo \"$1 $2 $3 $$\"; "
        "grep -E '^Sig(Ign|Blk)' /proc/self/status; echo \"$QUARN_X|$(pwd)\"; echo oops >&2; "
        "ls /proc/self/fd | wc -l");
    o.environment = Environment{{"QUARN_X", "a b=c"}, {"PATH", "/usr/bin:/bin"}};
    o.workingDirectory = dir.path();
    o.input = Process::Stdio::null;
    o.onOutput = out.handler();
    o.onError = err.handler();
    // Selects the start described above; the spawns in the other tests leave this option at its
    // default, apart from the thread test below.
    o.endWithParent = true;
    auto p = Process::spawn(o);
    EXPECT_TRUE(p->wait().succeeded());
    const std::string pid = std::to_string(p->pid());
    // The last number counts the open descriptors of ls: the three standard streams and the one it
    // opened to read the folder. A higher count would mean that one of ours had leaked into the
    // child.
    EXPECT_EQ(out.get(), pid + " " + pid + " 0 " + pid +
                             "\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n" + "a b=c|" +
                             std::filesystem::canonical(dir.path()).string() + "\n4\n");
    EXPECT_EQ(err.get(), "oops\n");

    for (const auto& [program, folder] :
         {std::pair<std::string, const char*>{"/nonexistent/quarn-prog", nullptr},
          {"/bin/true", "/nonexistent/dir"}}) {
        Process::Options bad;
        bad.program = program;
        if (folder) bad.workingDirectory = folder;
        bad.endWithParent = true;
        try {
            Process::spawn(bad);
            ADD_FAILURE() << program << ": started";
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(folder ? folder : program), std::string::npos) << e.what();
        }
    }
}

// The death signal follows the thread that spawned: a child started from a thread that then ends
// is killed at once; without the option it lives on.
TEST(ProcessTest, ChildThatEndsWithUsFollowsTheSpawningThread) {
    for (const bool endWithParent : {true, false}) {
        std::unique_ptr<Process> p;
        // The join makes sure the spawning thread has ended before the wait starts, while the test
        // process itself lives on.
        std::thread([&] {
            Process::Options o;
            o.program = "/bin/sleep";
            o.arguments = {"30"};
            o.endWithParent = endWithParent;
            p = Process::spawn(o);
        }).join();
        // Where a kill is expected the wait is generous and returns as soon as it happens. Where
        // none is, the full 300ms must pass without an exit.
        auto st = p->waitFor(endWithParent ? 5s : 300ms);
        if (endWithParent) {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->signal, SIGKILL);
        } else {
            EXPECT_FALSE(st) << "killed without the option";
            p->kill();
        }
    }
}

}  // namespace
}  // namespace quarn::platform
