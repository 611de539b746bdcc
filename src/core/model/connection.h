#pragma once
// A saved MySQL connection: where the server is, who logs in, how the link is secured, how it is
// labelled, whether it may be used or write, its SSH forward and its project. A value loaded
// from "connections.json" when needed and saved back whole; safe to copy across threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/json_codec.h"
#include "core/model/ssh_config.h"
#include "core/model/uuid.h"

namespace quarn {

enum class ColorTag { none, green, teal, blue, purple, pink, red, orange, yellow, gray };

enum class ConnectionEnvironment { none, local, development, testing, staging, production };

enum class ConnectionLocation { autoDetect, local, online };

struct ConnectionProfile {
    enum class TLSMode { disabled, preferred, verifyIdentity };

    UUID id;
    std::string name;
    std::string host = "127.0.0.1";
    std::int64_t port = 3306;
    std::string user = "root";
    std::string defaultSchema;
    TLSMode tls = TLSMode::preferred;
    ColorTag colorTag = ColorTag::none;
    ConnectionEnvironment environment = ConnectionEnvironment::none;
    ConnectionLocation location = ConnectionLocation::autoDetect;
    bool safeMode = true;
    bool enabled = true;
    bool readOnly = false;
    SSHConfig ssh;
    std::optional<UUID> projectID;

    // name when not empty, otherwise user@host.
    std::string displayName() const;
    // colorTag unless none, otherwise the environment's default colour.
    ColorTag effectiveColor() const;
    // Forced by location; with auto, a usable-looking SSH forward or a host that is not local.
    bool isOnline() const;

    // The core's one local-host test: text tests only, nothing is resolved.
    static bool isLocalHost(std::string_view host);

    // "mysql://user@host:port" with the user percent-encoded and an IPv6 host in brackets.
    // No password and no schema.
    std::string shellURI(std::string_view host, std::int64_t port) const;
    std::string shellURI() const { return shellURI(host, port); }

    bool operator==(const ConnectionProfile&) const = default;
};

// "auto" is a C++ keyword, so that case is spelled autoDetect; its raw value stays "auto".
QUARN_ENUM_TABLE(ConnectionProfile::TLSMode, {{ConnectionProfile::TLSMode::disabled, "disabled"},
                                              {ConnectionProfile::TLSMode::preferred, "preferred"},
                                              {ConnectionProfile::TLSMode::verifyIdentity, "verifyIdentity"}})
QUARN_ENUM_TABLE(ColorTag, {{ColorTag::none, "none"},
                            {ColorTag::green, "green"},
                            {ColorTag::teal, "teal"},
                            {ColorTag::blue, "blue"},
                            {ColorTag::purple, "purple"},
                            {ColorTag::pink, "pink"},
                            {ColorTag::red, "red"},
                            {ColorTag::orange, "orange"},
                            {ColorTag::yellow, "yellow"},
                            {ColorTag::gray, "gray"}})
QUARN_ENUM_TABLE(ConnectionEnvironment, {{ConnectionEnvironment::none, "none"},
                                         {ConnectionEnvironment::local, "local"},
                                         {ConnectionEnvironment::development, "development"},
                                         {ConnectionEnvironment::testing, "testing"},
                                         {ConnectionEnvironment::staging, "staging"},
                                         {ConnectionEnvironment::production, "production"}})
QUARN_ENUM_TABLE(ConnectionLocation, {{ConnectionLocation::autoDetect, "auto"},
                                      {ConnectionLocation::local, "local"},
                                      {ConnectionLocation::online, "online"}})

std::string_view label(ConnectionProfile::TLSMode mode);
std::string label(ColorTag color);
std::string_view label(ConnectionEnvironment environment);
// The badge text ("PROD"); empty for none.
std::string_view shortLabel(ConnectionEnvironment environment);
// The name of the symbol image shown beside the label.
std::string_view symbol(ConnectionEnvironment environment);
ColorTag defaultColor(ConnectionEnvironment environment);
std::string_view label(ConnectionLocation location);

void to_json(Json& j, const ConnectionProfile& p);
// Only id is required; missing keys take defaults and a record without an environment derives it
// from its colour (older files).
void from_json(const Json& j, ConnectionProfile& p);

}  // namespace quarn
