/*
 * Describes an SSH configuration for display, tells whether it can be used, and converts it to and
 * from JSON. Writing stores all six fields, while reading accepts any subset of them.
 */
#include "core/model/ssh_config.h"

#include "core/model/record_support.h"

namespace quarn {

std::string SSHConfig::summary() const {
    std::string out;
    if (!user.empty()) out += user + "@";
    out += host;
    // User "deploy", host "db" and port 2222 give "deploy@db:2222"; with port 22 it is
    // "deploy@db".
    if (port != 22) out += ":" + std::to_string(port);
    return out;
}

bool SSHConfig::isUsable() const { return enabled && !host.empty(); }

std::string_view label(SSHConfig::Auth auth) {
    switch (auth) {
        case SSHConfig::Auth::agent:
            return "ssh-agent / ~/.ssh/config";
        case SSHConfig::Auth::key:
            return "Private key";
        case SSHConfig::Auth::password:
            return "Password";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

void to_json(Json& j, const SSHConfig& s) {
    j = Json{{"enabled", s.enabled}, {"host", s.host}, {"port", s.port},
             {"user", s.user},       {"auth", s.auth}, {"keyPath", s.keyPath}};
}

void from_json(const Json& j, SSHConfig& s) {
    // A fresh value supplies the fallbacks, so missing keys take the struct's defaults and not
    // what s held before.
    SSHConfig out;
    out.enabled = orDefault<bool>(j, "enabled", out.enabled);
    out.host = orDefault<std::string>(j, "host", out.host);
    out.port = intOrDefault(j, "port", out.port);
    out.user = orDefault<std::string>(j, "user", out.user);
    out.auth = orDefault<SSHConfig::Auth>(j, "auth", out.auth);
    out.keyPath = orDefault<std::string>(j, "keyPath", out.keyPath);
    s = std::move(out);
}

}  // namespace quarn
