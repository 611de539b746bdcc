// SSH forwards through the harness's real sshd (and MariaDB behind it).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <thread>

#include "core/mysql/mysql_client.h"
#include "core/mysql/ssh_tunnel.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "platform/mysql/connection.h"
#include "support/harness.h"
#include "support/loopback_listener.h"
#include "support/mariadb.h"
#include "support/trust_roots.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using test::env;

// An unset variable reads as port 0; text that doesn't start with a number makes stoll throw and
// fails the test.
std::int64_t envPort(const char* name) { return std::stoll(env(name).value_or("0")); }

// The ssh processes this test process started and has not reaped.
std::vector<pid_t> sshChildren() {
    // Only direct children named exactly "ssh" count, so the harness's sshd stays out. The state
    // is parsed merely to get past it to the parent's pid: a child that has exited but was not
    // waited for is still listed. An empty result therefore means every ssh was reaped, not just
    // killed.
    std::vector<pid_t> out;
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = platform::readFile(entry.path() / "stat");
        // A process can end between the directory listing and this read; it is then simply left
        // out.
        if (!stat) continue;
        // The command name stands in parentheses and may itself hold blanks or parentheses, so its
        // end is the last ')' in the line. From "812 (ssh) S 790 ..." this takes "ssh", and the
        // scan after the parenthesis reads state S and parent 790.
        auto close = stat->rfind(')');
        auto open = stat->find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::string comm = stat->substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == ::getpid() && comm == "ssh") out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<std::string> askpassFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a scripts folder that doesn't exist yet gives an empty list instead of
    // an exception. The watcher thread in the askpass test may look before the folder is there.
    for (auto& e : std::filesystem::directory_iterator(QuarnPaths::scripts(), ec))
        if (e.path().filename().string().rfind("askpass-", 0) == 0) out.push_back(e.path().string());
    return out;
}

// True when any file under `dir` holds `needle`.
bool anyFileContains(const std::filesystem::path& dir, const std::string& needle) {
    // A missing `dir` throws here. An empty needle would match the first readable file, which is
    // why callers check that the secret isn't empty before asking.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        auto data = platform::readFile(e.path());
        if (data && data->find(needle) != std::string::npos) return true;
    }
    return false;
}

std::string commandLine(pid_t pid) {
    // The kernel separates the arguments with NUL bytes; blanks make the result one printable
    // line. A process that is gone gives an empty string, in which no secret can be found, so
    // check that the ssh is alive before relying on this.
    auto raw = platform::readFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    for (char& c : raw)
        if (c == '\0') c = ' ';
    return raw;
}

// Each test gets a new data folder and a pool of its own. Tests that go through endpoint() or
// MySQLClient use SSHTunnelPool::shared() instead, which TearDown doesn't touch, so they close
// that pool themselves.
class SSHTunnelITest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_SSH_PORT");
        // The data root must move to the temporary folder before anything opens a tunnel: known
        // hosts and askpass scripts are looked up under it.
        QuarnPaths::setRoot(dir_.path() / "Quarn");
        host_ = env("QUARN_TEST_SSH_HOST").value_or("127.0.0.1");
        port_ = envPort("QUARN_TEST_SSH_PORT");
        user_ = *env("QUARN_TEST_SSH_USER");
    }
    void TearDown() override { pool_.closeAll(); }

    // A forward to the sshd's own port by default: it speaks first, like a MySQL server.
    ConnectionProfile profile(SSHConfig::Auth auth, std::string keyPath = "") {
        ConnectionProfile p;
        // Each call makes a different connection, even with equal settings.
        // ClosingLeavesNothingBehind counts on this: its profiles a and b differ only in their id
        // and must get separate forwards.
        p.id = UUID::random();
        p.host = "127.0.0.1";
        p.port = port_;
        p.ssh.enabled = true;
        p.ssh.host = host_;
        p.ssh.port = port_;
        p.ssh.user = user_;
        p.ssh.auth = auth;
        p.ssh.keyPath = std::move(keyPath);
        return p;
    }

    // Has to match the user@host:port form in the error texts, since those are compared as whole
    // strings.
    std::string summary() const { return user_ + "@" + host_ + ":" + std::to_string(port_); }

    // Declared before the pool so that it is destroyed after it: the folder outlives the tunnels
    // that use it.
    test::TempDir dir_;
    SSHTunnelPool pool_;
    std::string host_, user_;
    std::int64_t port_ = 0;
};

TEST_F(SSHTunnelITest, LoginsOpenAForward) {
    const std::string password = *env("QUARN_TEST_SSH_PASSWORD");
    const std::string passphrase = *env("QUARN_TEST_SSH_PASSPHRASE");
    struct Case {
        const char* name;
        SSHConfig::Auth auth;
        std::string keyPath;
        std::string secret;
    } cases[] = {
        {"key", SSHConfig::Auth::key, *env("QUARN_TEST_SSH_KEY"), ""},
        {"key with passphrase", SSHConfig::Auth::key, *env("QUARN_TEST_SSH_PASSPHRASE_KEY"), passphrase},
        {"password", SSHConfig::Auth::password, "", password},
    };
    // All three cases share one pool and one known hosts file. The first login meets an unknown
    // host key; the later ones find it already recorded.
    for (const auto& c : cases) {
        auto p = profile(c.auth, c.keyPath);
        auto t = pool_.tunnel(p, c.secret);
        ASSERT_TRUE(t->isAlive()) << c.name;
        EXPECT_NE(t->localPort(), port_) << c.name;
        EXPECT_EQ(t->key(), SSHTunnelPool::key(p)) << c.name;
        // The script is needed only while ssh logs in, so it must be gone by the time tunnel()
        // returns.
        EXPECT_TRUE(askpassFiles().empty()) << c.name;
        if (!c.secret.empty()) {
            // Other local users can read a process's arguments, so the secret must not be among
            // them.
            EXPECT_EQ(commandLine(t->pid()).find(c.secret), std::string::npos) << c.name;
            EXPECT_FALSE(anyFileContains(QuarnPaths::root(), c.secret)) << c.name;
        }
        // The same settings get the same forward.
        EXPECT_EQ(pool_.tunnel(p, c.secret), t) << c.name;
    }
    // New host keys are recorded in the data folder (the host name may be hashed).
    auto known = platform::readFile(QuarnPaths::sshKnownHosts()).value_or("");
    EXPECT_NE(known.find(*env("QUARN_TEST_SSH_HOST_KEY")), std::string::npos) << known;
}

TEST_F(SSHTunnelITest, AskpassScriptHoldsNoSecret) {
    const std::string password = *env("QUARN_TEST_SSH_PASSWORD");
    std::atomic<bool> stop{false};
    // Written only by the watcher and read here only after join(), which is what makes these two
    // plain variables fine to share.
    std::string seenContent;
    mode_t seenMode = 0;
    std::thread watcher([&] {
        // The script exists only for the moment of the login, so it is polled for every
        // millisecond while the main thread opens the tunnel. The first complete sighting ends the
        // loop.
        while (!stop && seenContent.empty()) {
            for (const auto& f : askpassFiles()) {
                struct stat st {};
                auto data = platform::readFile(f);
                // A file caught between creation and writing is still empty and doesn't count. If
                // it vanishes before stat, neither content nor mode is kept, so the two always
                // come from the same sighting.
                if (data && !data->empty() && ::stat(f.c_str(), &st) == 0) {
                    seenContent = *data;
                    // Drops the file type bits: a regular file's 0100700 becomes 0700.
                    seenMode = st.st_mode & 07777;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto t = pool_.tunnel(profile(SSHConfig::Auth::password), password);
    // Without this the join would hang whenever the script was never seen.
    stop = true;
    watcher.join();
    ASSERT_FALSE(seenContent.empty()) << "askpass script never seen";
    // The script names an environment variable and nothing else, so its text is the same for every
    // password.
    EXPECT_EQ(seenContent, "#!/bin/sh\nprintf '%s\\n' \"$QUARN_SSH_SECRET\"\n");
    EXPECT_EQ(seenMode, 0700u);
    EXPECT_TRUE(askpassFiles().empty());
}

TEST_F(SSHTunnelITest, FailuresAreExplained) {
    const std::string password = *env("QUARN_TEST_SSH_PASSWORD");
    const std::string passphrase = *env("QUARN_TEST_SSH_PASSPHRASE");
    const std::int64_t refusedPort = SSHTunnel::freePort();
    const std::int64_t noForwardPort = envPort("QUARN_TEST_SSH_NOFORWARD_PORT");
    // A std::string, so that the comparison with the case's name in the loop compares text and not
    // pointers.
    const std::string changedKey = "changed host key";
    struct Case {
        const char* name;
        ConnectionProfile profile;
        std::string secret;
        std::string expected;
    } cases[] = {
        {"wrong password", profile(SSHConfig::Auth::password), password + "x",
         "SSH login to " + summary() +
             " was refused: wrong password, or the server doesn't allow password logins."},
        {"no password at all", profile(SSHConfig::Auth::password), "",
         "SSH login to " + summary() +
             " was refused: wrong password, or the server doesn't allow password logins."},
        {"wrong passphrase", profile(SSHConfig::Auth::key, *env("QUARN_TEST_SSH_PASSPHRASE_KEY")),
         passphrase + "x",
         "SSH login to " + summary() + " was refused with that key (or its passphrase is wrong)."},
        {"refused port", profile(SSHConfig::Auth::password), password,
         "Nothing is accepting SSH connections on " + host_ + ":" + std::to_string(refusedPort) + "."},
        {"unknown host", profile(SSHConfig::Auth::password), password,
         "Can't find the SSH host quarn-no-such-host.invalid."},
        {"forwarding refused", profile(SSHConfig::Auth::password), password,
         "The SSH server doesn't allow forwarding to the database (AllowTcpForwarding)."},
        {"changed host key", profile(SSHConfig::Auth::password), password,
         "SSH host key for " + host_ +
             " doesn't match the one Quarn saw before. If the server was rebuilt, remove "
             "its line from " +
             QuarnPaths::sshKnownHosts().string() + " and try again."},
        {"missing key file", profile(SSHConfig::Auth::key, (dir_ / "no-such-key").string()), "",
         "Private key not found at " + (dir_ / "no-such-key").string() + "."},
    };
    // These indexes follow the order of the table above: 3 is "refused port", 4 "unknown host", 5
    // "forwarding refused". A row inserted before them shifts the numbers.
    cases[3].profile.ssh.port = refusedPort;
    // The .invalid domain is reserved and never resolves, so this fails the same way on any
    // network.
    cases[4].profile.ssh.host = "quarn-no-such-host.invalid";
    cases[5].profile.ssh.port = noForwardPort;
    for (auto& c : cases) {
        std::error_code ec;
        // Each case starts without recorded host keys; otherwise the result could depend on the
        // cases before it.
        std::filesystem::remove(QuarnPaths::sshKnownHosts(), ec);
        if (c.name == changedKey) {
            // Any other valid key stands for the one the server had before.
            QuarnPaths::ensure();
            auto otherKey = platform::readFile(*env("QUARN_TEST_SSH_KEY") + ".pub").value_or("");
            // OpenSSH writes a host on a non-default port as [host]:port. The entry must match the
            // address being dialled, or the server would count as unknown instead of changed.
            platform::writeFileAtomically(QuarnPaths::sshKnownHosts(),
                                          "[" + host_ + "]:" + std::to_string(port_) + " " + otherKey);
        }
        try {
            pool_.tunnel(c.profile, c.secret);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight) << c.name;
            EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
        }
        EXPECT_TRUE(askpassFiles().empty()) << c.name;
        // Checked after each failure, because a failed opening must also reap its ssh, not just
        // report the error.
        EXPECT_TRUE(sshChildren().empty()) << c.name;
        if (!c.secret.empty()) {
            EXPECT_FALSE(anyFileContains(QuarnPaths::root(), c.secret)) << c.name;
        }
    }
}

TEST_F(SSHTunnelITest, ConcurrentRequestsShareOneSSH) {
    const std::string password = *env("QUARN_TEST_SSH_PASSWORD");
    auto p = profile(SSHConfig::Auth::password);
    constexpr int kThreads = 6;
    // Releases all six threads together, so that the requests overlap while no forward exists yet.
    // It resets itself after each round and so serves the second batch too.
    std::barrier sync(kThreads);
    std::vector<std::shared_ptr<SSHTunnel>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            sync.arrive_and_wait();
            // Each thread writes only its own slot of a vector sized beforehand, so no lock is
            // needed.
            got[i] = pool_.tunnel(p, password);
        });
    for (auto& t : threads) t.join();
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(got[i], got[0]);
    EXPECT_EQ(sshChildren().size(), 1u);

    // A failing opening gives every waiter the same error.
    auto wrong = profile(SSHConfig::Auth::password);
    // A thread whose opening wrongly succeeded leaves its slot empty, which fails the comparison
    // below.
    std::vector<std::string> errors(kThreads);
    threads.clear();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            sync.arrive_and_wait();
            try {
                pool_.tunnel(wrong, "not the password");
            } catch (const QuarnError& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(errors[i],
                  "SSH login to " + summary() +
                      " was refused: wrong password, or the server doesn't allow password logins.");
}

TEST_F(SSHTunnelITest, DeadForwardIsReplaced) {
    auto p = profile(SSHConfig::Auth::key, *env("QUARN_TEST_SSH_KEY"));
    auto first = pool_.tunnel(p, "");
    ::kill(first->pid(), SIGKILL);
    // The death is noticed with some delay: wait up to 200 times 10 ms, two seconds, and go on as
    // soon as it shows.
    for (int i = 0; i < 200 && first->isAlive(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(first->isAlive());
    auto second = pool_.tunnel(p, "");
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isAlive());
    EXPECT_NE(second->pid(), first->pid());
    EXPECT_EQ(pool_.tunnel(p, ""), second);
    // Exactly one child also proves that the killed ssh was reaped, as a zombie would still be
    // listed.
    EXPECT_EQ(sshChildren(), std::vector<pid_t>{second->pid()});
}

TEST_F(SSHTunnelITest, ClosingLeavesNothingBehind) {
    const std::string password = *env("QUARN_TEST_SSH_PASSWORD");
    pool_.closeAll();  // empty: nothing to do
    auto a = profile(SSHConfig::Auth::password);
    // The copy keeps a's id but logs in differently, so it gets its own forward, and close(a.id)
    // must end both.
    auto aOtherKey = a;
    aOtherKey.ssh.auth = SSHConfig::Auth::key;
    aOtherKey.ssh.keyPath = *env("QUARN_TEST_SSH_KEY");
    auto b = profile(SSHConfig::Auth::password);
    auto ta = pool_.tunnel(a, password);
    auto ta2 = pool_.tunnel(aOtherKey, "");
    auto tb = pool_.tunnel(b, password);
    EXPECT_NE(ta, ta2);
    EXPECT_EQ(sshChildren().size(), 3u);

    pool_.close(a.id);
    EXPECT_FALSE(ta->isAlive());
    EXPECT_FALSE(ta2->isAlive());
    EXPECT_TRUE(tb->isAlive());
    EXPECT_EQ(sshChildren(), std::vector<pid_t>{tb->pid()});

    pool_.closeAll();
    EXPECT_FALSE(tb->isAlive());
    EXPECT_TRUE(sshChildren().empty());
    EXPECT_TRUE(askpassFiles().empty());

    // closeAll() empties the pool without retiring it: the next request opens a new forward.
    auto again = pool_.tunnel(b, password);
    EXPECT_NE(again, tb);
    EXPECT_TRUE(again->isAlive());
}

TEST_F(SSHTunnelITest, SilentServerTimesOut) {
    {
        // Accepts the TCP connection and never says a word.
        test::LoopbackListener silent;
        auto p = profile(SSHConfig::Auth::password);
        p.ssh.port = silent.port;
        try {
            // Calls start() directly, past the pool, to pass a deadline of 1.5 seconds.
            SSHTunnelPool::start(p, SSHTunnelPool::key(p), *env("QUARN_TEST_SSH_PASSWORD"), 1500ms);
            ADD_FAILURE() << "opened";
        } catch (const QuarnError& e) {
            EXPECT_EQ(std::string(e.what()), "Timed out opening the SSH tunnel to " + p.ssh.summary() + ".");
        }
    }
    EXPECT_TRUE(sshChildren().empty());
    EXPECT_TRUE(askpassFiles().empty());
}

// A MySQL session through the forward, with the mariadb client.
TEST_F(SSHTunnelITest, MySQLThroughTheForward) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT");
    auto p = profile(SSHConfig::Auth::key, *env("QUARN_TEST_SSH_KEY"));
    p.host = *env("QUARN_TEST_MYSQL_HOST");
    p.port = envPort("QUARN_TEST_MYSQL_PORT");
    auto ep = endpoint(p, std::string());
    EXPECT_EQ(ep.host, "127.0.0.1");
    EXPECT_NE(ep.port, p.port);

    std::mutex m;
    std::string out, err;
    platform::Process::Options o;
    o.program = "/usr/bin/mariadb";
    // -N drops the column names and -B the table borders, which leaves exactly the value and a
    // line break to compare.
    o.arguments = {"--protocol=TCP",
                   "-h",
                   ep.host,
                   "-P",
                   std::to_string(ep.port),
                   "-u",
                   *env("QUARN_TEST_MYSQL_ADMIN_USER"),
                   "-N",
                   "-B",
                   "-e",
                   "SELECT 40 + 2"};
    auto e = platform::currentEnvironment();
    // Hands the password over in the environment, added to a copy of the current one, and so keeps
    // it off the command line.
    e["MYSQL_PWD"] = *env("QUARN_TEST_MYSQL_ADMIN_PASSWORD");
    o.environment = e;
    o.input = platform::Process::Stdio::null;
    o.onOutput = [&](std::string_view c) {
        // Both callbacks share this lock, so the buffers stay whole even if output and errors
        // arrive on different threads.
        std::lock_guard l(m);
        out.append(c);
    };
    o.onError = [&](std::string_view c) {
        std::lock_guard l(m);
        err.append(c);
    };
    auto status = platform::Process::spawn(o)->wait();
    EXPECT_TRUE(status.succeeded()) << err;
    EXPECT_EQ(out, "42\n");
    // endpoint() opened this forward in the shared pool, so it has to be closed there before
    // counting children.
    SSHTunnelPool::shared().closeAll();
    EXPECT_TRUE(sshChildren().empty());
}

// The session dials the forward's local end but verifies the certificate against the profile's
// host: the test certificate names "localhost", so only that name passes.
TEST_F(SSHTunnelITest, TLSThroughTheForwardChecksTheProfilesHost) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT");
    test::MariaDB db;
    auto p = profile(SSHConfig::Auth::key, *env("QUARN_TEST_SSH_KEY"));
    p.host = "localhost";
    p.port = db.port;
    auto ep = endpoint(p, std::string());
    ASSERT_EQ(ep.host, "127.0.0.1");

    // Held in an optional so that the test's CA stops being trusted at a chosen point, before the
    // tunnels close.
    std::optional<test::TrustRoots> roots(std::in_place, db.ca);
    struct Case {
        const char* name;
        std::string serverName;
        bool connects;
    } cases[] = {
        {"profile's host", p.host, true},
        {"a name the certificate lacks", "db.example.invalid", false},
    };
    for (const auto& c : cases) {
        mysql::ConnectOptions o;
        o.user = db.tlsUser;
        o.password = db.tlsPassword;
        o.database = db.database;
        o.tls = mysql::TLSOptions{true, c.serverName, {}};
        o.connectTimeout = 10s;
        try {
            auto conn =
                mysql::Connection::connect(mysql::resolve(ep.host, static_cast<std::uint16_t>(ep.port)), o);
            EXPECT_TRUE(c.connects) << c.name;
            EXPECT_TRUE(conn->isTLS()) << c.name;
            auto rows = conn->queryAll("SELECT 40 + 2");
            ASSERT_EQ(rows.size(), 1u) << c.name;
            EXPECT_EQ(rows[0][0].value_or(""), "42") << c.name;
            conn->close();
        } catch (const mysql::Error& e) {
            EXPECT_FALSE(c.connects) << c.name << ": " << e.what();
            // The failure must come from TLS; a refused login or a broken forward would not prove
            // that the name was checked.
            EXPECT_EQ(e.kind(), mysql::Error::Kind::tls) << c.name << ": " << e.what();
        }
    }
    roots.reset();
    SSHTunnelPool::shared().closeAll();
}

// A whole session through the shared pool: verified TLS to the profile's host over the forward.
TEST_F(SSHTunnelITest, SessionThroughTheForward) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_MYSQL_PORT");
    test::MariaDB db;
    auto p = profile(SSHConfig::Auth::password);
    p.host = "localhost";
    p.port = db.port;
    p.user = db.tlsUser;
    p.defaultSchema = db.database;
    p.tls = ConnectionProfile::TLSMode::verifyIdentity;

    std::optional<test::TrustRoots> roots(std::in_place, db.ca);
    {
        // The second argument is the database password, the third the one for the SSH login.
        auto first = MySQLClient::connect(p, db.tlsPassword, *env("QUARN_TEST_SSH_PASSWORD"));
        auto second = MySQLClient::connect(p, db.tlsPassword, *env("QUARN_TEST_SSH_PASSWORD"));
        auto rows = first->strings("SELECT 40 + 2, DATABASE()");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].value_or(""), "42");
        EXPECT_EQ(rows[0][1].value_or(""), db.database);
        EXPECT_EQ(second->strings("SELECT 1").size(), 1u);
        EXPECT_EQ(sshChildren().size(), 1u);  // both sessions share the forward
        // Sessions end before their forward does; closing them doesn't replace the closeAll()
        // below.
        first->close();
        second->close();
    }
    roots.reset();
    SSHTunnelPool::shared().closeAll();
    EXPECT_TRUE(sshChildren().empty());
    EXPECT_TRUE(askpassFiles().empty());
}

}  // namespace
}  // namespace quarn
