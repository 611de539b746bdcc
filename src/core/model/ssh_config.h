#pragma once
// A connection's SSH port-forward settings, stored as its "ssh" object. The secret (password or
// key passphrase) is never a field: it lives in the keychain under "app.quarn.ssh" and the
// connection's id. A plain value, safe to copy across threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"
#include "core/model/uuid.h"

namespace quarn {

struct SSHConfig {
    enum class Auth { agent, key, password };

    bool enabled = false;
    std::string host;
    std::int64_t port = 22;
    std::string user;
    Auth auth = Auth::agent;
    std::string keyPath;

    static constexpr std::string_view keychainService = "app.quarn.ssh";

    // "user@" when there is a user, the host, then ":port" unless the port is 22.
    std::string summary() const;
    // Enabled and with a host.
    bool isUsable() const;

    bool operator==(const SSHConfig&) const = default;
};

QUARN_ENUM_TABLE(SSHConfig::Auth, {{SSHConfig::Auth::agent, "agent"},
                                   {SSHConfig::Auth::key, "key"},
                                   {SSHConfig::Auth::password, "password"}})

std::string_view label(SSHConfig::Auth auth);

void to_json(Json& j, const SSHConfig& s);
// Every key is optional; a present key of the wrong type or an unknown auth fails.
void from_json(const Json& j, SSHConfig& s);

}  // namespace quarn
