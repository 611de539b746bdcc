#pragma once
// Which account features a server supports, worked out once from its version text (the value of
// SELECT VERSION(); MariaDB's handshake version carries a "5.5.5-" prefix, so it is not used). A
// plain value, safe from any thread.
#include <string>
#include <string_view>

namespace quarn {

struct UserAdminCapabilities {
    bool isMariaDB = false;
    bool roles = true;
    bool comment = true;
    bool accountLock = true;
    bool passwordExpiry = true;
    std::string defaultPlugin = "caching_sha2_password";

    UserAdminCapabilities() = default;
    explicit UserAdminCapabilities(std::string_view version);
    bool operator==(const UserAdminCapabilities&) const = default;
};

}  // namespace quarn
