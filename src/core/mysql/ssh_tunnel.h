#pragma once
// SSH local port forwards run through the system's `ssh`, and the choice of where a MySQL
// connection dials. SSHTunnelPool::shared() owns every forward of the process and shares one per
// connection setting; it is safe across threads. endpoint() is the one caller of its opening.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/connection.h"
#include "core/model/ssh_config.h"
#include "core/model/uuid.h"
#include "core/storage/quarn_error.h"
#include "platform/process.h"

namespace quarn {

// One running forward: `ssh` listening on 127.0.0.1:localPort. Shared between the sessions of a
// connection; close() ends it for all of them. Dropping the last reference ends it too.
class SSHTunnel {
  public:
    SSHTunnel(std::int64_t localPort, std::unique_ptr<platform::Process> process, std::string key);

    std::int64_t localPort() const { return localPort_; }
    const std::string& key() const { return key_; }
    pid_t pid() const { return process_->pid(); }

    bool isAlive() const;
    // Terminates `ssh` when it is running and waits for it to go.
    void close();

    // The `ssh` arguments of a forward. Throws QuarnError::preflight for an SSH host or user that
    // `ssh` would read as an option.
    static std::vector<std::string> arguments(const SSHConfig& ssh, const std::string& targetHost,
                                              std::int64_t targetPort, std::int64_t localPort,
                                              const std::filesystem::path& knownHosts);
    // A loopback port that was free a moment ago. Throws QuarnError::preflight.
    static std::int64_t freePort();
    // `ssh`'s standard error turned into one sentence for the user.
    static std::string explain(std::string_view errorText, const SSHConfig& ssh);

  private:
    std::int64_t localPort_;
    std::unique_ptr<platform::Process> process_;
    std::string key_;
};

class SSHTunnelPool {
  public:
    static SSHTunnelPool& shared();

    // The running forward for the profile's settings, opening one when there is none. Concurrent
    // requests for one key share a single opening and its outcome. `secret` none reads the keychain.
    std::shared_ptr<SSHTunnel> tunnel(const ConnectionProfile& profile, std::optional<std::string> secret);
    // Ends every pooled forward; openings in progress join the pool when they finish.
    void closeAll();
    // Ends the forwards of one connection, whatever their settings.
    void close(const UUID& profileID);

    // id | ssh summary | auth | key path | MySQL host:port
    static std::string key(const ConnectionProfile& profile);

    // Opens a forward and waits until it answers on its local port, at most `readyLimit`.
    static std::shared_ptr<SSHTunnel> start(const ConnectionProfile& profile, const std::string& key,
                                            std::optional<std::string> secret,
                                            std::chrono::milliseconds readyLimit = std::chrono::seconds(20));

    // The program every forward runs.
    static constexpr const char* sshPath = "/usr/bin/ssh";

  private:
    // How an opening ended, as a value: each waiter throws an error of its own made from it, so no
    // exception object is ever shared between threads.
    struct Outcome {
        std::shared_ptr<SSHTunnel> tunnel;
        std::optional<QuarnError> error;
        std::optional<std::string> otherError;  // what() of any other failure
    };
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SSHTunnel>> tunnels_;
    std::map<std::string, std::shared_future<Outcome>> opening_;
};

// Where a MySQL connection dials: the profile's own host and port, or the local end of its SSH
// forward ("127.0.0.1" and the forward's port). Errors of the forward are passed on.
struct Endpoint {
    std::string host;
    std::int64_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

Endpoint endpoint(const ConnectionProfile& profile, std::optional<std::string> sshSecret);

}  // namespace quarn
