// The MySQL Shell runner against the stand-in, which logs in to the test MariaDB for real and runs the
// generated scripts: command line, environment, standard input, script and log files, marker and
// error-line rules, cancellation, and failure modes of the child.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/backup/shell_run.h"
#include "core/backup/shell_script.h"
#include "core/model/backup_job.h"
#include "core/model/cloud_target.h"
#include "core/model/connection.h"
#include "core/model/restore_options.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/backup_fixture.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const fs::path kStandIn = test::sourceDir() / "tests/support/mysqlsh/mysqlsh";

// Runs statements as the admin user with the mariadb client (test setup only).
void adminSQL(const std::string& sql) {
    platform::Process::Options o;
    o.program = "/usr/bin/mariadb";
    // TCP is forced because the client would otherwise use the Unix socket for "localhost" and
    // disregard the port.
    o.arguments = {"--protocol=TCP",
                   "-h",
                   *test::env("QUARN_TEST_MYSQL_HOST"),
                   "-P",
                   *test::env("QUARN_TEST_MYSQL_PORT"),
                   "-u",
                   *test::env("QUARN_TEST_MYSQL_ADMIN_USER"),
                   "-e",
                   sql};
    auto env = platform::currentEnvironment();
    // Passing the password in the environment keeps it out of the process's argument list.
    env["MYSQL_PWD"] = *test::env("QUARN_TEST_MYSQL_ADMIN_PASSWORD");
    o.environment = env;
    o.input = platform::Process::Stdio::null;
    // A fatal failure here returns from this helper alone; the calling test carries on with
    // whatever state the database has.
    ASSERT_TRUE(platform::Process::spawn(std::move(o))->wait().succeeded()) << sql;
}

class ShellRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands first because the code below dereferences the port's value.
        QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT");
        QuarnPaths::setRoot(dir_ / "home");
        setEnv("QUARN_MYSQLSH", kStandIn.string());
        setEnv("XDG_CONFIG_HOME", (dir_ / "config").string());
        setEnv("QUARN_STANDIN_RECORD", (dir_ / "record.json").string());
        setEnv("QUARN_STANDIN_TRANSCRIPT", (dir_ / "transcript").string());
        // Starts without an injected failure, even if the variable was set in the environment the
        // tests were launched from.
        env_.set("QUARN_STANDIN_FAIL", std::nullopt);
        profile_.host = *test::env("QUARN_TEST_MYSQL_HOST");
        profile_.port = std::stoll(*test::env("QUARN_TEST_MYSQL_PORT"));
        profile_.user = *test::env("QUARN_TEST_MYSQL_ADMIN_USER");
        profile_.tls = ConnectionProfile::TLSMode::preferred;
        password_ = *test::env("QUARN_TEST_MYSQL_ADMIN_PASSWORD");
        // The schema outlives the test, so the statements must be repeatable: IF NOT EXISTS and
        // REPLACE lead to the same rows each time. NULL and the tab (C++ "\\t" reaches the server
        // as \t) are values that a tab-separated dump has to escape.
        adminSQL(
            "CREATE DATABASE IF NOT EXISTS shell_itest; "
            "CREATE TABLE IF NOT EXISTS shell_itest.orders (id INT PRIMARY KEY, note VARCHAR(40)); "
            "CREATE TABLE IF NOT EXISTS shell_itest.items (id INT PRIMARY KEY, qty INT); "
            "REPLACE INTO shell_itest.orders VALUES (1, 'first'), (2, NULL), (3, 'tab\\there'); "
            "REPLACE INTO shell_itest.items VALUES (1, 5);");
    }
    void TearDown() override { env_.restore(); }

    // Changed for this test alone; TearDown puts every variable back.
    void setEnv(const char* name, std::optional<std::string> value) { env_.set(name, std::move(value)); }
    // Cancels `runner` once the stand-in has logged in and is about to hang; the moment of the cancel.
    Clock::time_point cancelWhenHanging(ShellRun& runner) {
        // Not fatal on purpose: the cancel below must happen even if the file never appears, or
        // the thread blocked in run() would go on waiting for a hanging child.
        EXPECT_TRUE(test::waitForFile(dir_ / "ready")) << "the stand-in never got to its hang";
        // Read before the cancel, so the time the call itself takes counts towards the measured
        // delay.
        const auto at = Clock::now();
        runner.cancel();
        return at;
    }

    ShellRun::Result run(ShellRun& runner, const std::string& script, const std::string& logName = "run",
                         const std::map<std::string, std::string>& env = {}) {
        return runner.run(script, profile_, password_, logName, env, [this](const ShellProgress& p) {
            // The lock covers additions made while the run is going on; tests read phases_ without
            // it once run() has returned.
            std::lock_guard g(progressLock_);
            phases_.push_back(p.phase);
        });
    }
    // Uses a new runner per call, which matters because a runner that was cancelled refuses later
    // runs.
    ShellRun::Result run(const std::string& script) {
        ShellRun runner;
        return run(runner, script);
    }

    Json record() const {
        // Without a record the result is JSON null instead of a parse error.
        auto text = platform::readFile(dir_ / "record.json");
        return text ? Json::parse(*text) : Json();
    }
    std::string transcript() const { return platform::readFile(dir_ / "transcript").value_or(""); }
    std::string log(const std::string& name = "run") const {
        // The fallback differs from transcript()'s empty string, so two missing files can't pass
        // the comparison of log and transcript.
        return platform::readFile(QuarnPaths::logs() / (name + ".log")).value_or("<no log>");
    }
    bool scriptsLeft() const {
        // The error-code overloads keep a missing directory from throwing; it counts as no scripts
        // left.
        std::error_code ec;
        return fs::exists(QuarnPaths::scripts(), ec) && !fs::is_empty(QuarnPaths::scripts(), ec);
    }
    std::string dumpScript(const BackupScope& scope, const fs::path& to, int threads = 2) const {
        DumpOptions o;
        o.threads = threads;
        return ShellScript::dump(scope, to.string(), o, {});
    }

    test::TempDir dir_;
    test::ScopedEnvs env_;
    ConnectionProfile profile_;
    std::optional<std::string> password_;
    std::mutex progressLock_;
    std::vector<std::string> phases_;
};

TEST_F(ShellRunTest, DumpsEveryScope) {
    struct Case {
        const char* name;
        BackupScope scope;
        std::vector<std::string> schemas;
    } cases[] = {
        {"instance", BackupScope::instance(), {}},
        {"schemas", BackupScope::schemas({"shell_itest"}), {"shell_itest"}},
        {"tables", BackupScope::tables("shell_itest", {"orders"}), {"shell_itest"}},
    };
    for (const auto& c : cases) {
        const fs::path out = dir_ / c.name;
        // The callback appends, so phases from the previous scope would otherwise satisfy the
        // "Dumping data" check.
        phases_.clear();
        auto r = run(dumpScript(c.scope, out));
        EXPECT_TRUE(r.succeeded) << c.name << ": " << r.errorMessage.value_or("") << "\n" << log();
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.errorMessage, std::nullopt) << c.name;
        EXPECT_EQ(r.logURL, QuarnPaths::logs() / "run.log") << c.name;
        EXPECT_TRUE(fs::exists(out / "@.done.json")) << c.name;
        // A missing file becomes an empty object, which turns it into a failed comparison below
        // instead of an exception that ends the loop.
        auto meta = Json::parse(platform::readFile(out / "@.json").value_or("{}"));
        // An instance dump lists whatever schemas the server holds, so there is no fixed list to
        // compare with.
        if (!c.schemas.empty()) {
            EXPECT_EQ(meta["schemas"], Json(c.schemas)) << c.name;
        }
        EXPECT_TRUE(std::find(phases_.begin(), phases_.end(), "Dumping data") != phases_.end()) << c.name;
        EXPECT_EQ(log(), transcript()) << c.name << ": the log is the output, byte for byte";
        // Removed so that the next scope's log is compared with the transcript of its own run.
        fs::remove(dir_ / "transcript");
    }
    // A table scope must leave out the schema's other tables: orders has a data file, items has
    // none.
    EXPECT_TRUE(fs::exists(dir_ / "tables" / "shell_itest@orders@@0.tsv.zst"));
    EXPECT_FALSE(fs::exists(dir_ / "tables" / "shell_itest@items@@0.tsv.zst"));
}

TEST_F(ShellRunTest, LoadScriptRunsBack) {
    // Clears a copy left by an earlier run that stopped before its final DROP; its tables would
    // make the first load fail as duplicates.
    adminSQL("DROP DATABASE IF EXISTS shell_itest_copy");
    ASSERT_TRUE(run(dumpScript(BackupScope::schemas({"shell_itest"}), dir_ / "d")).succeeded) << log();
    RestoreOptions ro;
    ro.threads = 2;
    // Loading under another name leaves the source tables alone, so the first load finds no tables
    // in its way.
    ro.targetSchema = "shell_itest_copy";
    // All three loads share the dump and the progress file; the first writes the progress that the
    // second relies on.
    auto r = run(ShellScript::load((dir_ / "d").string(), (dir_ / "progress.json").string(), ro, {}));
    EXPECT_TRUE(r.succeeded) << r.errorMessage.value_or("") << "\n" << log();
    EXPECT_TRUE(std::find(phases_.begin(), phases_.end(), "Loading data") != phases_.end());
    // Loading again with the same progress file resumes a finished load: nothing left to do.
    auto resumed = run(ShellScript::load((dir_ / "d").string(), (dir_ / "progress.json").string(), ro, {}));
    EXPECT_TRUE(resumed.succeeded) << resumed.errorMessage.value_or("") << "\n" << log();
    // Loading again from the start finds the tables there.
    ro.startOver = true;
    auto again = run(ShellScript::load((dir_ / "d").string(), (dir_ / "progress.json").string(), ro, {}));
    EXPECT_FALSE(again.succeeded);
    EXPECT_EQ(again.errorMessage, "Duplicate objects found in destination database");
    adminSQL("DROP DATABASE IF EXISTS shell_itest_copy");
}

TEST_F(ShellRunTest, CommandLineInputAndEnvironment) {
    using TLS = ConnectionProfile::TLSMode;
    const std::string uri =
        "mysql://" + profile_.user + "@" + profile_.host + ":" + std::to_string(profile_.port);
    struct Case {
        const char* name;
        TLS tls;
        std::optional<std::string> password;
        std::string sslArg, passwordArg, stdinBytes;
        bool encrypted;
    } cases[] = {
        {"disabled", TLS::disabled, password_, "--ssl-mode=DISABLED", "--passwords-from-stdin",
         *password_ + "\n", false},
        {"preferred", TLS::preferred, password_, "--ssl-mode=PREFERRED", "--passwords-from-stdin",
         *password_ + "\n", true},
        {"verify identity", TLS::verifyIdentity, password_, "--ssl-mode=VERIFY_IDENTITY",
         "--passwords-from-stdin", *password_ + "\n", true},
        {"empty password counts as none", TLS::preferred, std::string(), "--ssl-mode=PREFERRED",
         "--no-password", "", true},
        {"no password", TLS::preferred, std::nullopt, "--ssl-mode=PREFERRED", "--no-password", "", true},
    };
    for (const auto& c : cases) {
        profile_.tls = c.tls;
        password_ = c.password;
        ShellRun runner;
        // The region is a made-up value, so finding it in the record proves that it came from this
        // map and not from the inherited environment.
        auto r = run(runner, "println('hi');", "args", {{"AWS_REGION", "eu-west-9"}});
        auto rec = record();
        // The script's name isn't known beforehand. It is taken from the recorded arguments, put
        // into the expected list, and its directory is then checked on its own.
        const std::string script = rec["argv"].back();
        EXPECT_EQ(rec["argv"], Json({"--uri", uri, "--js", "--quiet-start=2", "--save-passwords=never",
                                     "--log-level=4", c.sslArg, c.passwordArg, "--file", script}))
            << c.name;
        EXPECT_EQ(fs::path(script).parent_path(), QuarnPaths::scripts()) << c.name;
        // The password goes to standard input followed by a line feed. Without a password, or with
        // an empty one, nothing is written, in step with --no-password.
        EXPECT_EQ(rec["stdin"], c.stdinBytes) << c.name;
        EXPECT_EQ(rec["script"], "println('hi');") << c.name;
        // Octal in C++ but a plain integer in the JSON: 0600 is 384, meaning read and write for
        // the owner and nothing for others.
        EXPECT_EQ(rec["scriptMode"], 0600) << c.name;
        EXPECT_FALSE(fs::exists(script)) << c.name << ": the script is removed after the run";
        EXPECT_EQ(rec["env"]["MYSQLSH_TERM_COLOR_MODE"], "nocolor") << c.name;
        EXPECT_EQ(rec["env"]["AWS_REGION"], "eu-west-9") << c.name;
        if (c.password && !c.password->empty()) {
            EXPECT_TRUE(r.exitCode == 0) << c.name << "\n" << log("args");
            EXPECT_EQ(rec["sslCipher"] != "", c.encrypted) << c.name;
        } else {
            EXPECT_FALSE(r.succeeded) << c.name << ": the admin needs its password";
        }
        // Printed output without the marker is no success.
        EXPECT_FALSE(r.succeeded) << c.name;
    }
    // A caller's entry replaces the colour mode.
    password_ = *test::env("QUARN_TEST_MYSQL_ADMIN_PASSWORD");
    ShellRun runner;
    run(runner, "println('x');", "args", {{"MYSQLSH_TERM_COLOR_MODE", "full"}});
    EXPECT_EQ(record()["env"]["MYSQLSH_TERM_COLOR_MODE"], "full");
}

TEST_F(ShellRunTest, PasswordStaysOutOfArgumentsScriptAndLog) {
    const std::string pw = *password_;
    auto r = run(dumpScript(BackupScope::schemas({"shell_itest"}), dir_ / "d"));
    // The searches below mean something only after a real login: success shows that the password
    // did reach the child, by standard input.
    ASSERT_TRUE(r.succeeded) << log();
    auto rec = record();
    for (const auto& a : rec["argv"]) EXPECT_EQ(a.get<std::string>().find(pw), std::string::npos);
    EXPECT_EQ(rec["script"].get<std::string>().find(pw), std::string::npos);
    EXPECT_EQ(log().find(pw), std::string::npos);
    EXPECT_FALSE(scriptsLeft());
}

TEST_F(ShellRunTest, TLSRequiredAccount) {
    profile_.user = *test::env("QUARN_TEST_MYSQL_TLS_USER");
    password_ = *test::env("QUARN_TEST_MYSQL_TLS_PASSWORD");
    profile_.tls = ConnectionProfile::TLSMode::disabled;
    // The script is wrapped because success depends on the marker, which a bare println doesn't
    // print. With TLS disabled the server turns this account away, so the login fails before the
    // marker could appear.
    auto refused = run(ShellScript::wrap(Json::object(), "println(1)"));
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(log().find("Access denied"), std::string::npos) << log();
    profile_.tls = ConnectionProfile::TLSMode::verifyIdentity;
    auto verified = run(ShellScript::wrap(Json::object(), "println(1)"));
    EXPECT_TRUE(verified.succeeded) << log();
    EXPECT_NE(record()["sslCipher"], "");
}

TEST_F(ShellRunTest, ThroughSSHForward) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_SSH_PORT");
    profile_.id = UUID::random();
    profile_.tls = ConnectionProfile::TLSMode::verifyIdentity;
    test::useTestSSH(profile_);
    auto r = run(dumpScript(BackupScope::schemas({"shell_itest"}), dir_ / "d"));
    // Asked for after the run while the pool still holds the tunnel, so this yields the forward
    // the run used. Closing the pool first would mean a new tunnel, possibly on another port.
    const Endpoint forward = endpoint(profile_, std::nullopt);
    SSHTunnelPool::shared().closeAll();
    EXPECT_TRUE(r.succeeded) << log();
    auto argv = record()["argv"];
    EXPECT_EQ(argv[1], "mysql://" + profile_.user + "@127.0.0.1:" + std::to_string(forward.port));
    EXPECT_NE(forward.port, profile_.port);
    // Index 6 here, against 5 in the query command line, because --log-level=4 comes before the
    // TLS mode.
    EXPECT_EQ(argv[6], "--ssl-mode=VERIFY_CA") << "the certificate can't name the forward's local end";
    EXPECT_NE(record()["sslCipher"], "");
    EXPECT_TRUE(fs::exists(dir_ / "d" / "@.done.json"));
}

// Lists the keys under a prefix with the aws CLI, signed with the test user's key.
std::string bucketListing(const std::string& prefix) {
    std::string out;
    std::mutex m;
    platform::Process::Options o;
    o.program = "/usr/bin/aws";
    // With --recursive the CLI prints full keys, which lets callers search for the prefix plus a
    // file name. The slash after the prefix keeps a sibling such as "<prefix>-refused" out of the
    // listing.
    o.arguments = {"s3",
                   "ls",
                   "--recursive",
                   "--endpoint-url",
                   *test::env("QUARN_TEST_S3_ENDPOINT"),
                   "s3://" + *test::env("QUARN_TEST_S3_BUCKET") + "/" + prefix + "/"};
    auto env = platform::currentEnvironment();
    env["AWS_ACCESS_KEY_ID"] = *test::env("QUARN_TEST_S3_ACCESS_KEY");
    env["AWS_SECRET_ACCESS_KEY"] = *test::env("QUARN_TEST_S3_SECRET_KEY");
    env["AWS_REGION"] = *test::env("QUARN_TEST_S3_REGION");
    o.environment = env;
    o.input = platform::Process::Stdio::null;
    // The lock covers chunks that arrive while the process runs; out is returned after wait().
    o.onOutput = [&](std::string_view c) {
        std::lock_guard g(m);
        out += c;
    };
    // The exit status is left out of account because the CLI also exits with 1 when nothing lies
    // under the prefix, a result the refused upload expects.
    platform::Process::spawn(std::move(o))->wait();
    return out;
}

TEST_F(ShellRunTest, DumpToBucketWithHandedOverCredentials) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_S3_ENDPOINT");
    CloudTarget target;
    target.id = UUID::random();
    target.provider = CloudTarget::Provider::custom;
    target.bucket = *test::env("QUARN_TEST_S3_BUCKET");
    target.region = *test::env("QUARN_TEST_S3_REGION");
    target.endpoint = *test::env("QUARN_TEST_S3_ENDPOINT");
    target.accessKeyID = *test::env("QUARN_TEST_S3_ACCESS_KEY");
    // A random part keeps runs that share the bucket from seeing each other's files.
    const std::string prefix = "shell-itest/" + UUID::random().uuidString();
    DumpOptions o;
    o.threads = 2;
    const auto script = ShellScript::dump(BackupScope::schemas({"shell_itest"}), prefix, o, target);
    // The secret travels in this map alone; the target given to the script generator carries just
    // the key's id.
    std::map<std::string, std::string> env = {
        {"AWS_ACCESS_KEY_ID", target.accessKeyID},
        {"AWS_SECRET_ACCESS_KEY", *test::env("QUARN_TEST_S3_SECRET_KEY")},
        {"AWS_REGION", target.region}};
    // One runner serves both uploads; it can be used again as long as it hasn't been cancelled.
    ShellRun runner;
    auto r = run(runner, script, "bucket", env);
    EXPECT_TRUE(r.succeeded) << log("bucket");
    const auto listing = bucketListing(prefix);
    EXPECT_NE(listing.find(prefix + "/@.json"), std::string::npos) << listing;
    EXPECT_NE(listing.find(prefix + "/@.done.json"), std::string::npos) << listing;
    EXPECT_NE(listing.find(prefix + "/shell_itest@orders@@0.tsv.zst"), std::string::npos) << listing;

    // A wrong secret is refused by the server's signature check.
    env["AWS_SECRET_ACCESS_KEY"] = "wrong-secret";
    // A separate prefix, so files from the successful dump can't be mistaken for output of the
    // refused one.
    const std::string refusedPrefix = prefix + "-refused";
    auto refused =
        run(runner, ShellScript::dump(BackupScope::schemas({"shell_itest"}), refusedPrefix, o, target),
            "bucket", env);
    EXPECT_FALSE(refused.succeeded);
    // Fatal because the next check dereferences the message.
    ASSERT_TRUE(refused.errorMessage);
    EXPECT_NE(refused.errorMessage->find("Error while uploading the dump"), std::string::npos)
        << *refused.errorMessage;
    EXPECT_EQ(bucketListing(refusedPrefix), "");
}

TEST_F(ShellRunTest, WrongPassword) {
    password_ = "not-the-password";
    auto r = run(dumpScript(BackupScope::instance(), dir_ / "d"));
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, 1);
    // Error 1045 is the server's "access denied". It is looked up in the log, where the shell's
    // own output ends up.
    EXPECT_NE(log().find("MySQL Error 1045"), std::string::npos) << log();
    // The login comes before the dump, so a refused one mustn't leave an output directory behind.
    EXPECT_FALSE(fs::exists(dir_ / "d"));
}

TEST_F(ShellRunTest, FailureModes) {
    // Success takes both exit code 0 and the marker: "no-marker" exits with 0 and still fails,
    // with no message, so callers can't count on a message for each failure. The completion file
    // plays no part in the verdict, as "no-done" shows.
    struct Case {
        const char* name;
        const char* modes;
        // The injected connection loss depends on the thread count: it strikes with 8 and 4
        // threads and leaves a run with 2 alone.
        int threads;
        bool succeeded;
        int exitCode;
        // For invalid UTF-8 the message holds replacement characters (EF BF BD) around an intact
        // "(", so it is valid text that can be shown or stored.
        std::optional<std::string> message;
        bool done;  // "@.done.json" written
    } cases[] = {
        {"connection lost with many threads", "connection-loss", 8, false, 1,
         "Error while dumping table `shell_itest`.`orders`: MySQL Error 2013 (HY000): Lost connection to "
         "MySQL server "
         "during query",
         false},
        {"no connection loss with 2 threads", "connection-loss", 2, true, 0, std::nullopt, true},
        {"consistency check", "consistency", 4, false, 1, "Consistency check has failed.", false},
        {"exit 0 without the marker", "no-marker", 2, false, 0, std::nullopt, true},
        {"missing completion file still succeeds here", "no-done", 2, true, 0, std::nullopt, false},
        {"CRLF lines", "crlf", 2, true, 0, std::nullopt, true},
        {"split lines", "split,connection-loss", 4, false, 1,
         "Error while dumping table `shell_itest`.`orders`: MySQL Error 2013 (HY000): Lost connection to "
         "MySQL server "
         "during query",
         false},
        {"invalid UTF-8", "invalid-utf8", 2, false, 1,
         "Error while dumping table `shell_itest`.`items`: MySQL Error 1366 (HY000): Incorrect string value: "
         "'\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD'",
         false},
    };
    for (const auto& c : cases) {
        setEnv("QUARN_STANDIN_FAIL", c.modes);
        // A directory per case, so the completion-file check can't find one written by an earlier
        // case.
        const fs::path out = dir_ / (std::string("d-") + c.name);
        auto r = run(dumpScript(BackupScope::schemas({"shell_itest"}), out, c.threads));
        EXPECT_EQ(r.succeeded, c.succeeded) << c.name << "\n" << log();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.errorMessage, c.message) << c.name;
        EXPECT_EQ(fs::exists(out / "@.done.json"), c.done) << c.name;
        // Holds for split, CR LF and invalid lines too: the cleaning applies to the message, while
        // the log keeps the raw bytes.
        EXPECT_EQ(log(), transcript()) << c.name;
        fs::remove(dir_ / "transcript");
    }
}

TEST_F(ShellRunTest, SyntaxErrorInScriptFails) {
    // JavaScript that doesn't parse runs no statement at all, so no error handling inside the
    // script could report this. The exit code and the log are what remains.
    auto r = run("const opts = {;\n");
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(log().find("SyntaxError"), std::string::npos);
}

TEST_F(ShellRunTest, SameLogNameKeepsOnlyTheLatestRun) {
    ShellRun runner;
    run(runner, "println('first run');", "same");
    run(runner, "println('second');", "same");
    // Comparing the whole text shows that the second run replaced the log and didn't append to it.
    EXPECT_EQ(log("same"), "second\n");
}

TEST_F(ShellRunTest, CancelBeforeStartStartsNothing) {
    ShellRun runner;
    // The request sticks to the runner: coming before run(), it makes that call throw instead of
    // being lost.
    runner.cancel();
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the kind of error and rethrows, because EXPECT_THROW
                // looks at the type alone.
                run(runner, "println(1);");
            } catch (const QuarnError& e) {
                EXPECT_EQ(e.kind(), QuarnError::Kind::cancelled);
                throw;
            }
        },
        QuarnError);
    EXPECT_FALSE(fs::exists(dir_ / "record.json")) << "no child was started";
    EXPECT_FALSE(scriptsLeft());
}

TEST_F(ShellRunTest, CancelInterruptsAtOnce) {
    setEnv("QUARN_STANDIN_FAIL", "hang");
    // This is the file cancelWhenHanging waits for. Cancelling earlier would exercise the case
    // before the start, not the interruption of a live child.
    setEnv("QUARN_STANDIN_READY", (dir_ / "ready").string());
    ShellRun runner;
    Clock::time_point cancelledAt;
    // run() blocks this thread until the child ends, so the cancel has to come from another one.
    std::thread canceller([&] { cancelledAt = cancelWhenHanging(runner); });
    EXPECT_THROW(run(runner, "println(1);"), QuarnError);
    // Taken before the join, so waiting for the canceller isn't counted. cancelledAt is written by
    // that thread and may be read only after the join.
    const auto ended = Clock::now();
    canceller.join();
    EXPECT_LT(ended - cancelledAt, 6500ms);
    EXPECT_FALSE(scriptsLeft());
    EXPECT_THROW(run(runner, "println(1);"), QuarnError) << "a cancelled runner refuses later runs";
}

TEST_F(ShellRunTest, IgnoredInterruptIsFollowedByTerminate) {
    setEnv("QUARN_STANDIN_FAIL", "hang,ignore-interrupt");
    setEnv("QUARN_STANDIN_SIGNALS", (dir_ / "signals").string());
    setEnv("QUARN_STANDIN_READY", (dir_ / "ready").string());
    // Covers a grace given to the constructor and the default one.
    for (auto grace :
         {std::chrono::milliseconds(2000), std::chrono::milliseconds(ShellRun::defaultTerminateGrace)}) {
        // Leftovers from the first round would spoil the second: an old ready file would set off
        // the cancel too early, and old signal lines would break the exact comparison.
        fs::remove(dir_ / "signals");
        fs::remove(dir_ / "ready");
        // Needs a new runner in each round, since the cancel of the previous one is permanent.
        ShellRun runner(grace);
        Clock::time_point cancelledAt;
        std::thread canceller([&] {
            cancelledAt = cancelWhenHanging(runner);
            runner.cancel();  // the second call sends nothing
        });
        EXPECT_THROW(run(runner, "println(1);"), QuarnError);
        const auto ended = Clock::now();
        canceller.join();
        const auto elapsed = ended - cancelledAt;
        // The lower bound proves that the child got its full grace before being terminated; the
        // upper one proves that termination did follow. With a grace of 2000 ms the run must end
        // between 2 and 7 seconds after the cancel.
        EXPECT_GE(elapsed, grace) << grace.count();
        EXPECT_LT(elapsed, grace + 5s) << grace.count();
        // One line despite two calls to cancel(): the interrupt was sent once.
        EXPECT_EQ(platform::readFile(dir_ / "signals"), "SIGINT\n") << grace.count();
    }
}

TEST_F(ShellRunTest, GrandchildHoldingThePipeDoesNotHang) {
    setEnv("QUARN_STANDIN_FAIL", "grandchild");
    const auto start = Clock::now();
    auto r = run(ShellScript::wrap(Json::object(), "println(1)"));
    EXPECT_TRUE(r.succeeded) << log();
    // The grandchild inherits the output pipe, so reading to end of file would take its full 5 s.
    // Ending within 4.5 s shows that the runner stops soon after the child itself has exited.
    EXPECT_LT(Clock::now() - start, 4500ms) << "the grandchild sleeps 5 s with the pipe open";
}

TEST_F(ShellRunTest, FiftyMegabytesOfOutputInBoundedMemory) {
    setEnv("QUARN_STANDIN_FAIL", "flood");
    // Nothing is compared with the transcript here, so the flood needn't be written a second time.
    setEnv("QUARN_STANDIN_TRANSCRIPT", std::nullopt);
    // ru_maxrss is a peak that doesn't fall again, so growth can be told only against a reading
    // taken before the run.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto r = run(ShellScript::wrap(Json::object(), "println(1)"));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // These checks stand before the skip, so success and log size are still tested in sanitizer
    // builds.
    EXPECT_TRUE(r.succeeded);
    std::error_code ec;
    // 50u << 20 is 52,428,800 bytes: the log must hold the whole flood, with nothing dropped to
    // save memory.
    EXPECT_GE(fs::file_size(r.logURL, ec), 50u << 20);
    // ru_maxrss is in kilobytes; the output is never held whole. AddressSanitizer keeps freed
    // memory in quarantine and ThreadSanitizer counts its shadow, so the figure means nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "peak memory is not meaningful under a sanitizer";
#endif
    // 48 * 1024 KB is 48 MB, just under the 50 MB of output, so a runner that collected the whole
    // of it in new memory would go over the limit.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024)
        << "peak grew by " << (after.ru_maxrss - before.ru_maxrss) << " KB";
}

}  // namespace
}  // namespace quarn
