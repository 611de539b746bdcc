/*
 * Checks how an SSHConfig becomes an ssh command line, how ssh's error text becomes a message for
 * the user, and how ConnectionProfile values turn into pool keys and endpoints. Cases start from
 * sshWith, and profileWith wraps such a config in a database profile. The argument tests compare
 * whole vectors or fixed positions, so adding or reordering an option in SSHTunnel::arguments
 * fails here. One test runs the real ssh program to parse a generated option, but none connects to
 * a server. Tests whose results depend on Quarn's folders point QuarnPaths at a temporary folder
 * first.
 */
#include "core/mysql/ssh_tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "support/harness.h"

namespace quarn {
namespace {

// The host and port 2222 set here reappear in the expected strings below, so they have to change
// together. An empty user gives a destination that is the bare host, without "@".
SSHConfig sshWith(SSHConfig::Auth auth, std::string user = "deploy", std::string keyPath = "") {
    SSHConfig s;
    s.enabled = true;
    s.host = "bastion.example.com";
    s.port = 2222;
    s.user = std::move(user);
    s.auth = auth;
    s.keyPath = std::move(keyPath);
    return s;
}

// Options expected for every kind of authentication, in the exact order arguments() gives them.
// Other tests read two by position: index 3 is the forward and index 17 the known-hosts option.
// ExitOnForwardFailure makes ssh quit instead of staying up without its forward, and three
// unanswered probes 30 seconds apart end a dead connection after about 90 seconds. The two Control
// options keep ssh from sharing a connection the user already has open.
const std::vector<std::string> kCommon = {
    "-N", "-T",
    "-L", "127.0.0.1:40001:db.internal:3306",
    "-p", "2222",
    "-o", "ExitOnForwardFailure=yes",
    "-o", "ServerAliveInterval=30",
    "-o", "ServerAliveCountMax=3",
    "-o", "ConnectTimeout=15",
    "-o", "StrictHostKeyChecking=accept-new",
    "-o", "UserKnownHostsFile=\"/data/Quarn/known_hosts\" ~/.ssh/known_hosts",
    "-o", "ControlMaster=no",
    "-o", "ControlPath=none",
};

// Takes the first list by value, so kCommon itself stays unchanged between cases.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SSHTunnelTest, Arguments) {
    // The expected key path is built from the same variable the tilde stands for. The fallback
    // avoids constructing a string from a null pointer when HOME is unset.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // What follows kCommon depends on the kind of authentication. The agent case uses BatchMode so
    // that ssh never prompts, while key and password allow one prompt and narrow the methods
    // tried. In each case "--" ends the options just before the destination.
    struct Case {
        const char* name;
        SSHConfig ssh;
        std::string targetHost;
        std::vector<std::string> expected;
    } cases[] = {
        {"agent", sshWith(SSHConfig::Auth::agent), "db.internal",
         plus(kCommon, {"-o", "BatchMode=yes", "--", "deploy@bastion.example.com"})},
        {"key with tilde", sshWith(SSHConfig::Auth::key, "deploy", "~/.ssh/id_ed25519"), "db.internal",
         plus(kCommon, {"-i", home + "/.ssh/id_ed25519", "-o", "IdentitiesOnly=yes", "-o",
                        "PreferredAuthentications=publickey", "-o", "NumberOfPasswordPrompts=1", "--",
                        "deploy@bastion.example.com"})},
        {"key absolute", sshWith(SSHConfig::Auth::key, "deploy", "/keys/id"), "db.internal",
         plus(kCommon,
              {"-i", "/keys/id", "-o", "IdentitiesOnly=yes", "-o", "PreferredAuthentications=publickey", "-o",
               "NumberOfPasswordPrompts=1", "--", "deploy@bastion.example.com"})},
        {"password, no user", sshWith(SSHConfig::Auth::password, ""), "db.internal",
         plus(kCommon,
              {"-o", "PreferredAuthentications=password,keyboard-interactive", "-o",
               "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1", "--", "bastion.example.com"})},
    };
    for (const auto& c : cases) {
        // Ports 3306 and 40001 and the known-hosts path have to match the values written into
        // kCommon.
        EXPECT_EQ(SSHTunnel::arguments(c.ssh, c.targetHost, 3306, 40001, "/data/Quarn/known_hosts"),
                  c.expected)
            << c.name;
    }
}

// Colons separate the fields of a -L value, so a bare IPv6 address would be split in the wrong
// places. An address that already has brackets must not get a second pair, and an IPv4 address
// gets none.
TEST(SSHTunnelTest, ForwardTargetWritesIPv6InBrackets) {
    struct Case {
        const char* host;
        const char* forward;
    } cases[] = {
        {"::1", "127.0.0.1:40001:[::1]:3306"},
        {"fd00::5", "127.0.0.1:40001:[fd00::5]:3306"},
        {"[fd00::5]", "127.0.0.1:40001:[fd00::5]:3306"},
        {"10.0.0.5", "127.0.0.1:40001:10.0.0.5:3306"},
    };
    for (const auto& c : cases) {
        auto a = SSHTunnel::arguments(sshWith(SSHConfig::Auth::agent), c.host, 3306, 40001, "/k");
        // Index 3 is the value right after "-L".
        EXPECT_EQ(a.at(3), c.forward) << c.host;
    }
}

TEST(SSHTunnelTest, KnownHostsPathSurvivesSSHParsing) {
    // ssh -G prints the configuration it would use, known-hosts files included.
    const std::string path = "/data/100% \"odd\" \\dir %d/known_hosts";
    auto args = SSHTunnel::arguments(sshWith(SSHConfig::Auth::agent), "db", 3306, 40001, path);
    // In an ssh option value "%" starts a token, so it is doubled, while quotes and backslashes
    // inside the quoted path each get a backslash. Thus 100% becomes 100%% and \dir becomes \\dir.
    // The second file stays outside the quotes so that ssh reads it as a separate entry.
    EXPECT_EQ(args.at(17),
              "UserKnownHostsFile=\"/data/100%% \\\"odd\\\" \\\\dir %%d/known_hosts\" ~/.ssh/known_hosts");
    std::mutex m;
    std::string out;
    platform::Process::Options o;
    o.program = SSHTunnelPool::sshPath;
    // With -G ssh exits after printing, so no connection to "bastion" is attempted. The option
    // under test is passed exactly as arguments() produced it.
    o.arguments = {"-G", "-o", args.at(17), "--", "bastion"};
    o.input = platform::Process::Stdio::null;
    o.error = platform::Process::Stdio::null;
    o.onOutput = [&](std::string_view c) {
        std::lock_guard l(m);
        out.append(c);
    };
    ASSERT_TRUE(platform::Process::spawn(o)->wait().succeeded());
    // Finding the original path again shows that the escaping was undone in full. The space after
    // it shows that the path ended there, as one entry with another behind it.
    EXPECT_NE(out.find("userknownhostsfile " + path + " "), std::string::npos) << out;
}

// A destination with a leading dash could be read by ssh as an option, and ProxyCommand would run
// a command. arguments() therefore throws a preflight error for either part, before there is a
// command line to run.
TEST(SSHTunnelTest, RefusesHostsAndUsersThatReadAsOptions) {
    struct Case {
        const char* name;
        std::string host, user;
        std::string message;
    } cases[] = {
        {"host", "-oProxyCommand=touch /tmp/x", "u", "The SSH host can't begin with \"-\"."},
        {"user", "bastion", "-oProxyCommand=x", "The SSH user name can't begin with \"-\"."},
    };
    for (const auto& c : cases) {
        auto ssh = sshWith(SSHConfig::Auth::agent, c.user);
        ssh.host = c.host;
        try {
            // The result is dropped on purpose, since reaching the next line already means the
            // value was accepted.
            SSHTunnel::arguments(ssh, "db", 3306, 40001, "/k");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::preflight) << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    // A dash inside the name is ordinary.
    auto ssh = sshWith(SSHConfig::Auth::agent, "deploy-bot");
    ssh.host = "bastion-1";
    // The destination is the last argument, so back() is enough to check it.
    EXPECT_EQ(SSHTunnel::arguments(ssh, "db", 3306, 1, "/k").back(), "deploy-bot@bastion-1");
}

TEST(SSHTunnelTest, Explain) {
    test::TempDir dir;
    // The root has to be set before sshKnownHosts() is read, because the expected host key message
    // contains that path.
    QuarnPaths::setRoot(dir.path());
    const std::string knownHosts = QuarnPaths::sshKnownHosts().string();
    const std::string hostKey =
        "SSH host key for bastion.example.com doesn't match the one Quarn saw before. "
        "If the server was rebuilt, remove its line from " +
        knownHosts + " and try again.";
    const std::string forwarding =
        "The SSH server doesn't allow forwarding to the database (AllowTcpForwarding).";
    // The same "Permission denied" gives three different messages, depending on the config's
    // authentication. Matching ignores letter case, and a missing key file wins over the refusal
    // that follows it in the same text. Under agent authentication "no such file" has no special
    // meaning, so that text falls through to the general rule: quote the last line that isn't
    // blank, trimmed. Text with nothing but white space gives the "closed unexpectedly" message.
    struct Case {
        const char* name;
        std::string text;
        SSHConfig ssh;
        std::string expected;
    } cases[] = {
        {"changed host key",
         "@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nHost key verification "
         "failed.\n",
         sshWith(SSHConfig::Auth::agent), hostKey},
        {"verification failed", "Host key verification failed.", sshWith(SSHConfig::Auth::key, "u", "/k"),
         hostKey},
        {"agent refused", "deploy@bastion: Permission denied (publickey).", sshWith(SSHConfig::Auth::agent),
         "SSH login to deploy@bastion.example.com:2222 was refused. Load your key into ssh-agent (ssh-add) "
         "or "
         "choose Private key."},
        {"key refused", "Permission denied (publickey,password).",
         sshWith(SSHConfig::Auth::key, "deploy", "/k"),
         "SSH login to deploy@bastion.example.com:2222 was refused with that key (or its passphrase is "
         "wrong)."},
        {"password refused", "PERMISSION DENIED, please try again.", sshWith(SSHConfig::Auth::password),
         "SSH login to deploy@bastion.example.com:2222 was refused: wrong password, or the server doesn't "
         "allow "
         "password logins."},
        {"unknown host", "ssh: Could not resolve hostname bastion.example.com: Name or service not known",
         sshWith(SSHConfig::Auth::agent), "Can't find the SSH host bastion.example.com."},
        {"refused port", "ssh: connect to host bastion.example.com port 2222: Connection refused",
         sshWith(SSHConfig::Auth::agent),
         "Nothing is accepting SSH connections on bastion.example.com:2222."},
        {"timed out", "ssh: connect to host bastion.example.com port 2222: Connection timed out",
         sshWith(SSHConfig::Auth::agent), "Timed out reaching bastion.example.com:2222 over SSH."},
        {"forwarding failed", "Error: forwarding failed", sshWith(SSHConfig::Auth::agent), forwarding},
        {"prohibited", "channel 2: open failed: administratively prohibited: open failed",
         sshWith(SSHConfig::Auth::agent), forwarding},
        {"missing key file",
         "Warning: Identity file ~/.ssh/gone not accessible: No such file or directory.\n"
         "deploy@bastion: Permission denied (publickey,password).",
         sshWith(SSHConfig::Auth::key, "deploy", "~/.ssh/gone"), "Private key not found at ~/.ssh/gone."},
        {"no such file under agent", "line one\nsomething: NO SUCH FILE or directory\n\n",
         sshWith(SSHConfig::Auth::agent), "SSH: something: NO SUCH FILE or directory"},
        {"unknown last line", "  debug: hello\nkex_exchange_identification: read: Odd Failure  \n\n",
         sshWith(SSHConfig::Auth::agent), "SSH: kex_exchange_identification: read: Odd Failure"},
        {"silent exit", " \n\t\n", sshWith(SSHConfig::Auth::agent, ""),
         "The SSH tunnel to bastion.example.com:2222 closed unexpectedly."},
    };
    for (const auto& c : cases) EXPECT_EQ(SSHTunnel::explain(c.text, c.ssh), c.expected) << c.name;
}

TEST(SSHTunnelTest, FreePortIsBindable) {
    auto port = SSHTunnel::freePort();
    // The range is checked before the port is narrowed to 16 bits below, where a larger value
    // would silently wrap.
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 65536);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding works only if freePort() has let go of the port itself. It uses the loopback
    // address, where the tunnel's forward listens too.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// Port 3307 differs from MySQL's usual 3306, so a test can tell the profile's own port from a
// default.
ConnectionProfile profileWith(SSHConfig ssh) {
    ConnectionProfile p;
    // parse() gives an optional, dereferenced unchecked because the literal is a well-formed UUID.
    // PoolKey expects the same id in upper case.
    p.id = *UUID::parse("6f1c2b9e-0d3a-4c5e-9f7a-1b2c3d4e5f60");
    p.host = "db.internal";
    p.port = 3307;
    p.ssh = std::move(ssh);
    return p;
}

// The key joins the profile id, SSH destination, kind of authentication, key path and database
// address. The key path goes in as written, with its tilde. Profiles with equal keys look the same
// to the pool, so a change of SSH user or database port has to change the key.
TEST(SSHTunnelTest, PoolKey) {
    auto p = profileWith(sshWith(SSHConfig::Auth::key, "deploy", "~/.ssh/id"));
    EXPECT_EQ(SSHTunnelPool::key(p),
              "6F1C2B9E-0D3A-4C5E-9F7A-1B2C3D4E5F60|deploy@bastion.example.com:2222|key|~/.ssh/"
              "id|db.internal:3307");
    auto other = p;
    other.ssh.user = "ops";
    EXPECT_NE(SSHTunnelPool::key(other), SSHTunnelPool::key(p));
    // Starting again from p leaves the port as the only difference.
    other = p;
    other.port = 3306;
    EXPECT_NE(SSHTunnelPool::key(other), SSHTunnelPool::key(p));
}

// SSH counts only when it is enabled and has a host. If either is lacking, the endpoint is the
// profile's own host and port, 3307 here, and not the SSH host.
TEST(SSHTunnelTest, EndpointWithoutSSHIsTheServer) {
    struct Case {
        const char* name;
        bool enabled;
        const char* host;
    } cases[] = {
        {"ssh off", false, "bastion"},
        {"ssh on without a host", true, ""},
    };
    for (const auto& c : cases) {
        auto ssh = sshWith(SSHConfig::Auth::password);
        ssh.enabled = c.enabled;
        ssh.host = c.host;
        EXPECT_EQ(endpoint(profileWith(ssh), std::nullopt), (Endpoint{"db.internal", 3307})) << c.name;
    }
}

// Both configs must be refused with an exception and leave no script behind. The second uses
// password authentication and passes a password, so the folder check at the end covers that path
// too.
TEST(SSHTunnelTest, StartRefusesWhatCanNotBeOpened) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir.path());
    auto off = sshWith(SSHConfig::Auth::agent);
    off.enabled = false;
    auto dash = sshWith(SSHConfig::Auth::password);
    dash.host = "-oProxyCommand=sh";
    struct Case {
        const char* name;
        SSHConfig ssh;
        std::string message;
    } cases[] = {
        {"disabled", off, "SSH tunnel isn't configured."},
        {"option host", dash, "The SSH host can't begin with \"-\"."},
    };
    for (const auto& c : cases) {
        auto p = profileWith(c.ssh);
        try {
            // The pool lives inside the try block, so it is already destroyed when the handler
            // runs and when the scripts folder is checked.
            SSHTunnelPool pool;
            pool.tunnel(p, std::string("secret"));
            ADD_FAILURE() << c.name << ": opened";
        } catch (const QuarnError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    // Nothing was left in the scripts folder.
    if (std::filesystem::exists(QuarnPaths::scripts())) {
        // The folder may never have been created, and is_empty() would throw on a missing path,
        // hence the check for existence first.
        EXPECT_TRUE(std::filesystem::is_empty(QuarnPaths::scripts()));
    }
}

}  // namespace
}  // namespace quarn
