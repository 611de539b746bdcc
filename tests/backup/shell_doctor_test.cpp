// `quarn-cli doctor` as a process, with MySQL Shell found through QUARN_MYSQLSH (the stand-in), a file
// that can't be run, and nothing at all.
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "core/backup/mysql_shell.h"
#include "core/storage/quarn_error.h"
#include "platform/process.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The two streams are kept apart because the cases expect the result on standard output and the
// error text on standard error.
struct Outcome {
    std::string out, err;
    platform::ExitStatus status;
};

Outcome doctor(const std::optional<std::string>& mysqlsh, const fs::path& configHome) {
    auto env = platform::currentEnvironment();
    env.erase("QUARN_MYSQLSH");
    env.erase("QUARN_STANDIN_FAIL");
    if (mysqlsh) env["QUARN_MYSQLSH"] = *mysqlsh;
    env["XDG_CONFIG_HOME"] = configHome.string();
    Outcome o;
    // Guards both strings, as the two callbacks may arrive on different threads.
    std::mutex m;
    platform::Process::Options opts;
    opts.program = test::cliPath();
    opts.arguments = {"doctor"};
    opts.environment = env;
    opts.input = platform::Process::Stdio::null;
    opts.onOutput = [&](std::string_view s) {
        std::lock_guard g(m);
        o.out += s;
    };
    opts.onError = [&](std::string_view s) {
        std::lock_guard g(m);
        o.err += s;
    };
    o.status = platform::Process::spawn(std::move(opts))->wait();
    return o;
}

// A shell at a standard path would be found after QUARN_MYSQLSH fails, and the cases that expect
// no shell would break.
bool standardPathsEmpty() {
    for (const auto& c : MySQLShell::candidates())
        if (fs::exists(c)) return false;
    return true;
}

TEST(Doctor, Cases) {
    if (!standardPathsEmpty()) GTEST_SKIP() << "a MySQL Shell is installed at a standard path";
    test::TempDir dir;
    const fs::path standIn = test::sourceDir() / "tests/support/mysqlsh/mysqlsh";
    fs::create_symlink(standIn, dir / "mysqlsh-link");
    {
        // Each temporary stream closes at the end of its statement, so the contents are on disk
        // before the process starts. The plain file gets no execute bit; the broken one gets it
        // but names an interpreter that doesn't exist.
        std::ofstream(dir / "plain") << "#!/bin/sh\n";
        std::ofstream(dir / "broken") << "#!/nonexistent/interpreter\n";
        ::chmod((dir / "broken").c_str(), 0755);
    }
    const std::string notFound = std::string(QuarnError::shellNotFound().what()) + "\n";
    const std::string version =
        "mysqlsh   Ver 8.4.3 for Linux on x86_64 - for MySQL 8.4.3 (MySQL Community Server (GPL))";
    const std::string resolved = fs::canonical(standIn).string();

    // A shell that is found but can't report a version still counts as success: the path, a
    // question mark and exit code 0. Code 1 is for finding none.
    struct Case {
        const char* name;
        std::optional<std::string> mysqlsh;
        std::string out, err;
        int code;
    } cases[] = {
        {"stand-in through a link", (dir / "mysqlsh-link").string(),
         "mysqlsh: " + resolved + "\n" + version + "\n", "", 0},
        {"version unreadable", (dir / "broken").string(), "mysqlsh: " + (dir / "broken").string() + "\n?\n",
         "", 0},
        {"not executable", (dir / "plain").string(), "", notFound, 1},
        {"nothing", std::nullopt, "", notFound, 1},
    };
    for (const auto& c : cases) {
        auto o = doctor(c.mysqlsh, dir / "config");
        EXPECT_EQ(o.out, c.out) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(o.status, (platform::ExitStatus{c.code, 0})) << c.name;
    }
}

}  // namespace
}  // namespace quarn
