// caching_sha2_password against the tests' scripted peer (MariaDB has no server side for it).
#include <gtest/gtest.h>

#include "platform/mysql/connection.h"
#include "support/harness.h"
#include "support/scripted_peer.h"

namespace quarn::mysql {
namespace {

using quarn::test::ScriptedPeer;

// Each test starts a peer of its own, so what one test leaves in a peer's cache can't change the
// path another test sees. A skip in SetUp keeps the test body from running.
class CachingSha2 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quarn::test::pythonHas("cryptography"))
            GTEST_SKIP() << "/usr/bin/python3 has no cryptography package";
    }
    // Accounts are given as name:password, so "nopw:" has an empty password. The peer runs for as
    // long as the returned object is held, so a test keeps it until its last login.
    std::unique_ptr<ScriptedPeer> start(const std::string& defaultPlugin = "caching_sha2_password") {
        return std::make_unique<ScriptedPeer>(std::vector<std::string>{
            "/usr/bin/python3", (quarn::test::sourceDir() / "tests/support/caching_sha2_peer.py").string(),
            "--dir", dir.path().string(), "--user", "alice:s3cret pass", "--user", "bob:hunter2", "--user",
            "nopw:", "--default-plugin", defaultPlugin});
    }
    std::unique_ptr<Connection> login(const ScriptedPeer& peer, const std::string& user,
                                      std::optional<std::string> password, bool tls) {
        ConnectOptions o;
        o.user = user;
        o.password = std::move(password);
        // The leading false turns certificate verification off; the connection is still encrypted.
        if (tls) o.tls = TLSOptions{false, "localhost", {}};
        o.connectTimeout = std::chrono::seconds(10);
        return Connection::connect(resolve("127.0.0.1", peer.port()), o);
    }
    static std::string path(Connection& c) { return c.queryAll("SELECT path").at(0).at(0).value_or(""); }
    // The peer is given this path. Peers are locals of the test bodies, so they are destroyed
    // before the directory is.
    quarn::test::TempDir dir;
};

TEST_F(CachingSha2, EveryPathChecksThePassword) {
    auto peer = start();
    struct Case {
        const char* name;
        std::string user;
        std::optional<std::string> password;
        bool tls;
        std::string path;  // empty: access denied
        std::string driverPath;
    } cases[] = {
        // Order matters: the peer caches a user's hash after its first full authentication.
        {"full authentication in clear over TLS", "alice", "s3cret pass", true, "full-tls", "sha2-full-tls"},
        {"fast authentication once cached", "alice", "s3cret pass", false, "fast", "sha2-fast"},
        {"RSA exchange over plain TCP", "bob", "hunter2", false, "rsa", "sha2-rsa"},
        {"fast authentication over TLS", "bob", "hunter2", true, "fast", "sha2-fast"},
        {"wrong password over plain TCP", "alice", "wrong", false, "", ""},
        {"wrong password over TLS", "bob", "wrong", true, "", ""},
        {"empty password", "nopw", std::nullopt, false, "empty", "sha2-fast"},
        {"unknown user", "mallory", "x", false, "", ""},
    };
    // All rows use one peer. Alice's TLS login fills the cache that lets her second login go fast
    // without TLS; bob does the same through RSA. The wrong passwords come after both are cached,
    // which shows that a cached hash is still checked against the password.
    for (const auto& c : cases) {
        try {
            auto conn = login(*peer, c.user, c.password, c.tls);
            EXPECT_EQ(path(*conn), c.path) << c.name;
            // The peer and the driver each name the path they took. The names differ for nopw: the
            // peer says "empty", the driver "sha2-fast".
            EXPECT_EQ(conn->authPath(), c.driverPath) << c.name;
            EXPECT_EQ(conn->isTLS(), c.tls) << c.name;
        } catch (const Error& e) {
            // A row with a path must not get here. A refused row that logs in by mistake fails
            // above instead, where its paths are compared with empty strings.
            EXPECT_TRUE(c.path.empty()) << c.name << ": " << e.what();
            EXPECT_EQ(e.code(), 1045) << c.name << ": " << e.what();
        }
    }
}

TEST_F(CachingSha2, AuthSwitchFromTheDefaultPlugin) {
    // This peer is new, so bob is not cached yet: the first login needs RSA and the second is
    // fast. The wrong password must then fail although his hash is cached.
    auto peer = start("mysql_native_password");
    auto rsa = login(*peer, "bob", "hunter2", false);
    EXPECT_EQ(path(*rsa), "rsa");
    auto fast = login(*peer, "bob", "hunter2", false);
    EXPECT_EQ(path(*fast), "fast");
    EXPECT_THROW(login(*peer, "bob", "nope", false), Error);
}

}  // namespace
}  // namespace quarn::mysql
