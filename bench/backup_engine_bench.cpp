// One backup run through the engine against the stand-in MySQL Shell alone on the same data: the
// engine's own share of the run (progress parsing, logging, inspection, retention), as a ratio.
// Needs the harness's MariaDB (scripts/services/up STATE mariadb); QUARN_BENCH_MB sets the size (default
// 512: the stand-in reads a table's rows in one piece of at most 1 GiB).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/backup/backup_engine.h"
#include "core/backup/shell_run.h"
#include "core/backup/shell_script.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool mariadb(const std::string& sql) {
    auto e = quarn::platform::currentEnvironment();
    e["MYSQL_PWD"] = env("QUARN_TEST_MYSQL_ADMIN_PASSWORD");
    quarn::platform::Process::Options o;
    o.program = "/usr/bin/mariadb";
    o.arguments = {"--protocol=TCP",
                   "-h",
                   env("QUARN_TEST_MYSQL_HOST", "127.0.0.1"),
                   "-P",
                   env("QUARN_TEST_MYSQL_PORT"),
                   "-u",
                   env("QUARN_TEST_MYSQL_ADMIN_USER"),
                   "--skip-ssl",
                   "-e",
                   sql};
    o.environment = e;
    o.input = quarn::platform::Process::Stdio::null;
    o.onOutput = [](std::string_view) {};
    o.onError = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
    return quarn::platform::Process::spawn(std::move(o))->wait().succeeded();
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
    using namespace quarn;
    if (env("QUARN_TEST_MYSQL_PORT").empty()) {
        std::fprintf(stderr, "backup_engine_bench: start the MariaDB test service first\n");
        return 2;
    }
    const long mb = std::strtol(env("QUARN_BENCH_MB", "512").c_str(), nullptr, 10);
    const fs::path work = fs::temp_directory_path() / ("quarn-bench-" + UUID::random().lowercased());
    fs::create_directories(work);
    QuarnPaths::setRoot(work / "data");
    const std::string standIn =
        env("QUARN_MYSQLSH", (fs::path(QUARN_BENCH_SOURCE_DIR) / "tests/support/mysqlsh/mysqlsh").c_str());
    ::setenv("QUARN_MYSQLSH", standIn.c_str(), 1);

    // About 1 KiB a row, doubled until the table holds the asked size.
    const long rows = mb * 1024;
    std::printf("filling %ld MB (%ld rows)...\n", mb, rows);
    std::fflush(stdout);
    mariadb(
        "DROP DATABASE IF EXISTS quarn_bench; CREATE DATABASE quarn_bench; USE quarn_bench;"
        "CREATE TABLE t (id BIGINT PRIMARY KEY AUTO_INCREMENT, body VARCHAR(1000)) ENGINE=InnoDB;"
        "INSERT INTO t (body) VALUES (REPEAT('x', 1000));");
    for (long have = 1; have < rows; have *= 2)
        mariadb(
            "USE quarn_bench; INSERT INTO t (body) SELECT REPEAT(CHAR(97 + id % 26), 1000) FROM t LIMIT " +
            std::to_string(std::min(have, rows - have)) + ";");

    ConnectionProfile profile;
    profile.id = UUID::random();
    profile.host = env("QUARN_TEST_MYSQL_HOST", "127.0.0.1");
    profile.port = std::stoll(env("QUARN_TEST_MYSQL_PORT"));
    profile.user = env("QUARN_TEST_MYSQL_ADMIN_USER");
    profile.tls = ConnectionProfile::TLSMode::disabled;
    try {
        Keychain::setPassword(env("QUARN_TEST_MYSQL_ADMIN_PASSWORD"), profile.id);
    } catch (...) {
        // Without a Secret Service the password still lives in this process's cache.
    }
    BackupJob job;
    job.id = UUID::random();
    job.name = "bench";
    job.connectionID = profile.id;
    job.scope = BackupScope::schemas({"quarn_bench"});
    job.destination = (work / "backups").string();
    job.options.threads = 4;

    // The stand-in alone: the same script and command line, no engine around it. A first, untimed run
    // warms the server's buffers; then the two kinds alternate so neither gets the warmer turn.
    auto bare = [&](int n) {
        ShellRun runner;
        return runner
            .run(ShellScript::dump(job.scope, (work / ("bare-" + std::to_string(n))).string(), job.options,
                                   std::nullopt),
                 profile, env("QUARN_TEST_MYSQL_ADMIN_PASSWORD"), "bench-bare", {},
                 [](const ShellProgress&) {})
            .succeeded;
    };
    bool ok = bare(0);
    double alone = 0, engine = 0;
    for (int round = 1; round <= 2; ++round) {
        auto t0 = Clock::now();
        ok = bare(round) && ok;
        auto t1 = Clock::now();
        ShellRun runner;
        auto record = BackupEngine::run(job, profile, false, runner, [](const ShellProgress&) {});
        auto t2 = Clock::now();
        ok = ok && record.status == RunRecord::Status::succeeded;
        alone += seconds(t0, t1);
        engine += seconds(t1, t2);
    }
    std::printf("stand-in alone: %.2f s, through the engine: %.2f s (two rounds each, %s)\n", alone, engine,
                ok ? "all succeeded" : "a run failed");
    std::printf("engine overhead: %.2f %% (ratio %.4f, goal under 2 %%)\n", (engine / alone - 1) * 100,
                engine / alone);
    mariadb("DROP DATABASE IF EXISTS quarn_bench");
    Keychain::deletePassword(profile.id);
    fs::remove_all(work);
    return ok ? 0 : 1;
}
