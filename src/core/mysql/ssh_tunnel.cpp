/*
 * Forwards a loopback port to the database server through an ssh child process and shares such
 * forwards between sessions. endpoint() decides whether a profile needs one and asks the shared
 * pool, whose tunnel() returns a live forward, waits for one being opened or opens it with
 * start(). start() picks a port, builds the arguments, hands over the secret through an askpass
 * script and probes the port until ssh listens; explain() turns ssh's error output into a sentence
 * for the user. The pool keeps open and opening forwards in two maps under one mutex, which is
 * released while ssh starts or is being closed.
 */
#include "core/mysql/ssh_tunnel.h"

#include <thread>

#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/socket_probe.h"
#include "platform/utf8.h"

namespace quarn {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

// The result points into the argument and must not outlive it. Text of nothing but whitespace
// gives an empty view.
std::string_view trim(std::string_view s) {
    auto b = s.find_first_not_of(kWhitespace);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kWhitespace);
    return s.substr(b, e - b + 1);
}

// Changes only A to Z, so the bytes of other UTF-8 characters stay as they are.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string expandTilde(const std::string& path) {
    if (path == "~") return platform::homeFolder().string();
    // Keeps the slash: with the home folder /home/me, ~/.ssh/id becomes /home/me/.ssh/id. A form
    // such as ~other/id is returned unchanged.
    if (path.rfind("~/", 0) == 0) return platform::homeFolder().string() + path.substr(1);
    return path;
}

// ssh reads the known-hosts option through its config parser and then expands %-tokens in it: a
// data folder whose path holds a quote, a backslash or a percent sign must still name that folder.
std::string configQuoted(const std::string& path) {
    std::string out;
    for (char c : path) {
        // A quote or backslash gets a backslash before it and a percent sign is doubled: a%b"c
        // becomes a%%b\"c.
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// ssh's standard error: kept while the forward opens (for the error message), discarded after.
struct ErrorText {
    // The process's error callback writes the text while start() reads it, so each access takes
    // the mutex and get() returns a copy.
    std::mutex mutex;
    std::string text;
    bool discard = false;

    void append(std::string_view chunk) {
        std::lock_guard lock(mutex);
        if (discard) return;
        text.append(chunk);
        constexpr size_t kKeep = 64 * 1024;  // the last lines are the ones that explain
        // Cuts from the front: of 70000 bytes the first 4464 go.
        if (text.size() > kKeep) text.erase(0, text.size() - kKeep);
    }
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
    // The callback stays in place and drops what arrives, so a forward that stays open for long
    // does not pile up text.
    void startDiscarding() {
        std::lock_guard lock(mutex);
        discard = true;
        text.clear();
        text.shrink_to_fit();
    }
};

// Removes the askpass script however the opening ends.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        // An empty path means that no script was written.
        if (path.empty()) return;
        // Taking an error code keeps remove() from throwing for a file error inside a destructor.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

std::filesystem::path writeAskpass() {
    // The random name keeps two openings at the same time from removing each other's script.
    auto path = QuarnPaths::scripts() / ("askpass-" + UUID::random().uuidString() + ".sh");
    // The secret stays in the environment; the script only prints it for ssh.
    platform::writeFileAtomically(path, "#!/bin/sh\nprintf '%s\\n' \"$QUARN_SSH_SECRET\"\n", 0700);
    // ssh has to execute the script, and only its owner may read it; replace sets exactly these
    // rights whatever the file had before.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return path;
}

}  // namespace

// MARK: SSHTunnel

SSHTunnel::SSHTunnel(std::int64_t localPort, std::unique_ptr<platform::Process> process, std::string key)
    : localPort_(localPort), process_(std::move(process)), key_(std::move(key)) {}

bool SSHTunnel::isAlive() const { return process_->isRunning(); }

void SSHTunnel::close() {
    if (!process_->isRunning()) return;
    process_->terminate();
    // ssh gets 2 seconds to end by itself before it is killed. The last wait() returns once it is
    // gone, so isAlive() is false from then on.
    if (!process_->waitFor(2s)) {
        process_->kill();
        process_->wait();
    }
}

std::vector<std::string> SSHTunnel::arguments(const SSHConfig& ssh, const std::string& targetHost,
                                              std::int64_t targetPort, std::int64_t localPort,
                                              const std::filesystem::path& knownHosts) {
    // ssh would take these as options (a "-oProxyCommand=..." host runs a command).
    if (!ssh.host.empty() && ssh.host.front() == '-')
        throw QuarnError::preflight("The SSH host can't begin with \"-\".");
    if (!ssh.user.empty() && ssh.user.front() == '-')
        throw QuarnError::preflight("The SSH user name can't begin with \"-\".");

    std::string target = targetHost;
    // Colons separate the fields of -L, so an IPv6 address needs brackets: ::1 with port 3306 ends
    // the argument in [::1]:3306. An address already in brackets is left alone.
    if (target.find(':') != std::string::npos && target.front() != '[') target = "[" + target + "]";

    // ExitOnForwardFailure makes ssh exit when it can't listen on the local port, which start()
    // notices. Three unanswered checks 30 seconds apart end a dead connection. accept-new stores
    // the key of an unknown host but refuses a changed one. The two Control options keep ssh from
    // joining a shared connection set up in the user's configuration, so the forward lives and
    // dies with this process.
    std::vector<std::string> a = {
        "-N", "-T",
        "-L", "127.0.0.1:" + std::to_string(localPort) + ":" + target + ":" + std::to_string(targetPort),
        "-p", std::to_string(ssh.port),
        "-o", "ExitOnForwardFailure=yes",
        "-o", "ServerAliveInterval=30",
        "-o", "ServerAliveCountMax=3",
        "-o", "ConnectTimeout=15",
        "-o", "StrictHostKeyChecking=accept-new",
        "-o", "UserKnownHostsFile=\"" + configQuoted(knownHosts.string()) + "\" ~/.ssh/known_hosts",
        "-o", "ControlMaster=no",
        "-o", "ControlPath=none",
    };
    switch (ssh.auth) {
        case SSHConfig::Auth::agent:
            // Nobody is there to answer a prompt, so ssh must fail instead of asking.
            a.insert(a.end(), {"-o", "BatchMode=yes"});
            break;
        case SSHConfig::Auth::key:
            // IdentitiesOnly keeps ssh from offering the agent's other keys first, which could use
            // up the server's allowed attempts. One prompt is enough because the askpass script
            // would give the same answer again.
            a.insert(a.end(), {"-i", expandTilde(ssh.keyPath), "-o", "IdentitiesOnly=yes", "-o",
                               "PreferredAuthentications=publickey", "-o", "NumberOfPasswordPrompts=1"});
            break;
        case SSHConfig::Auth::password:
            // Many servers ask for the password through keyboard-interactive, so both methods are
            // allowed. Keys are switched off so that the login depends on the password alone.
            a.insert(a.end(), {"-o", "PreferredAuthentications=password,keyboard-interactive", "-o",
                               "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1"});
            break;
    }
    a.push_back("--");
    // Without a user name, ssh chooses one from its configuration or the local account.
    a.push_back(ssh.user.empty() ? ssh.host : ssh.user + "@" + ssh.host);
    return a;
}

// Yields a number and not a held socket, since ssh has to bind the port itself.
std::int64_t SSHTunnel::freePort() {
    auto port = platform::freeLoopbackPort();
    if (!port) throw QuarnError::preflight("Couldn't reserve a local port for the SSH tunnel.");
    return *port;
}

std::string SSHTunnel::explain(std::string_view errorText, const SSHConfig& ssh) {
    const std::string_view trimmed = trim(errorText);
    // The phrases are searched in lower case, while the fallback at the end quotes the original
    // text.
    const std::string lower = asciiLower(trimmed);
    auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
    const std::string hostPort = ssh.host + ":" + std::to_string(ssh.port);

    // The first match wins, so the order of these tests decides which cause is named when ssh
    // printed several messages.
    if (has("remote host identification has changed") || has("host key verification failed"))
        return "SSH host key for " + ssh.host +
               " doesn't match the one Quarn saw before. If the server was rebuilt, remove its line from " +
               QuarnPaths::sshKnownHosts().string() + " and try again.";
    // ssh warns about a missing identity file and then fails the login: the file is the cause.
    if (ssh.auth == SSHConfig::Auth::key && has("no such file"))
        return "Private key not found at " + ssh.keyPath + ".";
    if (has("permission denied")) {
        std::string tail;
        switch (ssh.auth) {
            case SSHConfig::Auth::agent:
                tail = " was refused. Load your key into ssh-agent (ssh-add) or choose Private key.";
                break;
            case SSHConfig::Auth::key:
                tail = " was refused with that key (or its passphrase is wrong).";
                break;
            case SSHConfig::Auth::password:
                tail = " was refused: wrong password, or the server doesn't allow password logins.";
                break;
        }
        return "SSH login to " + ssh.summary() + tail;
    }
    if (has("could not resolve hostname")) return "Can't find the SSH host " + ssh.host + ".";
    if (has("connection refused")) return "Nothing is accepting SSH connections on " + hostPort + ".";
    if (has("timed out")) return "Timed out reaching " + hostPort + " over SSH.";
    if (has("forwarding failed") || has("administratively prohibited"))
        return "The SSH server doesn't allow forwarding to the database (AllowTcpForwarding).";

    if (trimmed.empty()) return "The SSH tunnel to " + ssh.summary() + " closed unexpectedly.";
    // Falls back to the last line that isn't blank: a warning line followed by "Bad thing" gives
    // "SSH: Bad thing". Trimming each line also removes the carriage return ssh may put at its
    // end.
    std::string_view rest = trimmed, last;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        if (!line.empty()) last = line;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return "SSH: " + std::string(last);
}

// MARK: SSHTunnelPool

SSHTunnelPool& SSHTunnelPool::shared() {
    static SSHTunnelPool pool;
    return pool;
}

// Holds the settings that decide where a forward leads and how it logs in, so editing one of them
// leads to a new forward. The id must stay in front, because close() finds a profile's forwards by
// that prefix. The secret is not part of it.
std::string SSHTunnelPool::key(const ConnectionProfile& p) {
    return p.id.uuidString() + "|" + p.ssh.summary() + "|" + std::string(rawValue(p.ssh.auth)) + "|" +
           p.ssh.keyPath + "|" + p.host + ":" + std::to_string(p.port);
}

std::shared_ptr<SSHTunnel> SSHTunnelPool::tunnel(const ConnectionProfile& profile,
                                                 std::optional<std::string> secret) {
    const std::string k = key(profile);
    std::unique_lock lock(mutex_);
    // A forward whose ssh has ended is passed over here and replaced below.
    if (auto it = tunnels_.find(k); it != tunnels_.end() && it->second->isAlive()) return it->second;
    // Someone is opening the same forward already: wait for that outcome instead of starting a
    // second ssh.
    if (auto it = opening_.find(k); it != opening_.end()) {
        // The future is copied because the opener erases the map entry, perhaps before this thread
        // wakes. The copy also keeps the outcome alive while it is read.
        auto pending = it->second;
        lock.unlock();
        const Outcome& outcome = pending.get();
        // Each waiter throws an exception of its own, built from the outcome. Errors other than
        // QuarnError arrive as a runtime_error with the same text.
        if (outcome.error) throw QuarnError(*outcome.error);
        if (outcome.otherError) throw std::runtime_error(*outcome.otherError);
        return outcome.tunnel;
    }
    std::promise<Outcome> promise;
    // Entered under the same lock as the two lookups above, so no other caller can start opening
    // this key in between.
    opening_.emplace(k, promise.get_future().share());
    lock.unlock();

    std::shared_ptr<SSHTunnel> opened;
    // The entry goes before the promise is set, so a call that comes after the failure makes a new
    // attempt, while those already waiting get this error.
    auto failed = [&](Outcome outcome) {
        lock.lock();
        opening_.erase(k);
        lock.unlock();
        promise.set_value(std::move(outcome));
    };
    try {
        opened = start(profile, k, std::move(secret));
    } catch (const QuarnError& e) {
        failed({nullptr, e, std::nullopt});
        throw;
    } catch (const std::exception& e) {
        failed({nullptr, std::nullopt, std::string(e.what())});
        throw;
    } catch (...) {
        // Needed for exceptions of other types too: an entry left in the map would make every
        // later call for this key wait on a dead attempt.
        failed({nullptr, std::nullopt, std::string("The SSH tunnel couldn't be opened.")});
        throw;
    }
    std::shared_ptr<SSHTunnel> replaced;  // a dead forward; released outside the lock
    lock.lock();
    // The new forward appears and the opening entry disappears under one lock, so another caller
    // always finds one of the two.
    auto& slot = tunnels_[k];
    replaced = std::exchange(slot, opened);
    opening_.erase(k);
    lock.unlock();
    promise.set_value({opened, std::nullopt, std::nullopt});
    return opened;
}

void SSHTunnelPool::closeAll() {
    std::map<std::string, std::shared_ptr<SSHTunnel>> closing;
    {
        std::lock_guard lock(mutex_);
        // Closing can take seconds for each forward, so the map is emptied under the lock and the
        // work done after it. Forwards still being opened are in the other map and are not
        // touched.
        closing.swap(tunnels_);
    }
    for (auto& [k, t] : closing) t->close();
}

void SSHTunnelPool::close(const UUID& profileID) {
    const std::string prefix = profileID.uuidString();
    std::vector<std::shared_ptr<SSHTunnel>> closing;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tunnels_.begin(); it != tunnels_.end();) {
            // The id texts all have the same length, so one can't be the beginning of another.
            if (it->first.rfind(prefix, 0) == 0) {
                closing.push_back(std::move(it->second));
                // erase() returns the next entry; advancing the old iterator would use one that is
                // no longer valid.
                it = tunnels_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : closing) t->close();
}

std::shared_ptr<SSHTunnel> SSHTunnelPool::start(const ConnectionProfile& profile, const std::string& key,
                                                std::optional<std::string> secret,
                                                std::chrono::milliseconds readyLimit) {
    const SSHConfig& ssh = profile.ssh;
    if (!ssh.enabled || ssh.host.empty()) throw QuarnError::preflight("SSH tunnel isn't configured.");
    // Comes first because the known-hosts file and the askpass script below live in these folders.
    QuarnPaths::ensure();
    const std::int64_t localPort = SSHTunnel::freePort();

    platform::Process::Options options;
    options.program = sshPath;
    options.arguments =
        SSHTunnel::arguments(ssh, profile.host, profile.port, localPort, QuarnPaths::sshKnownHosts());
    platform::Environment env = platform::currentEnvironment();
    // Declared before the process, so on each way out the script is removed after a process still
    // held here has ended. Once the port answers, the login is over and ssh no longer needs it.
    RemoveOnExit askpass;
    if (ssh.auth == SSHConfig::Auth::key || ssh.auth == SSHConfig::Auth::password) {
        if (!secret) secret = Keychain::sshSecret(profile.id);
        // Without a secret, ssh runs with no askpass script, as for a key that has no passphrase.
        if (secret && !secret->empty()) {
            askpass.path = writeAskpass();
            env["SSH_ASKPASS"] = askpass.path.string();
            // Makes ssh call the script even if a terminal is present. Older versions of ssh don't
            // know this variable and use askpass only when DISPLAY is set, so that gets a value
            // when it has none.
            env["SSH_ASKPASS_REQUIRE"] = "force";
            if (env.find("DISPLAY") == env.end()) env["DISPLAY"] = ":0";
            env["QUARN_SSH_SECRET"] = *secret;
        }
    }
    options.environment = std::move(env);
    options.input = platform::Process::Stdio::null;
    options.output = platform::Process::Stdio::null;
    options.error = platform::Process::Stdio::pipe;
    // Shared with the callback, which lives on with the process after this function has returned.
    auto errors = std::make_shared<ErrorText>();
    options.onError = [errors](std::string_view chunk) { errors->append(chunk); };

    auto process = platform::Process::spawn(std::move(options));
    const auto deadline = Clock::now() + readyLimit;
    for (;;) {
        if (Clock::now() >= deadline) {
            process.reset();  // terminates and reaps ssh
            throw QuarnError::preflight("Timed out opening the SSH tunnel to " + ssh.summary() + ".");
        }
        if (!process->isRunning()) {
            process->wait();  // its standard error read to the end
            throw QuarnError::preflight(SSHTunnel::explain(platform::repairUTF8(errors->get()), ssh));
        }
        const platform::PortProbe p = platform::probeLoopbackPort(localPort, 1500ms);
        if (p == platform::PortProbe::closedByPeer) {
            // The server refusing the forward shows up only once a connection is tried.
            for (int i = 0; i < 20 && errors->get().find("administratively prohibited") == std::string::npos;
                 ++i)
                std::this_thread::sleep_for(50ms);
            std::string text = errors->get();
            if (text.find("administratively prohibited") != std::string::npos) {
                process.reset();
                throw QuarnError::preflight(SSHTunnel::explain(platform::repairUTF8(text), ssh));
            }
        }
        // ssh listens only after the login has succeeded, so any answer but notListening means the
        // forward is up.
        if (p != platform::PortProbe::notListening) {
            errors->startDiscarding();
            return std::make_shared<SSHTunnel>(localPort, std::move(process), key);
        }
        std::this_thread::sleep_for(100ms);
    }
}

Endpoint endpoint(const ConnectionProfile& profile, std::optional<std::string> sshSecret) {
    if (profile.ssh.enabled && !profile.ssh.host.empty()) {
        // Only the port is passed on. The pool's own pointer keeps ssh running after this one is
        // released.
        auto tunnel = SSHTunnelPool::shared().tunnel(profile, std::move(sshSecret));
        return {"127.0.0.1", tunnel->localPort()};
    }
    // The direct way; the SSH secret is not used.
    return {profile.host, profile.port};
}

}  // namespace quarn
