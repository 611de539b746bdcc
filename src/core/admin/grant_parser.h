#pragma once
// Reading what a MySQL or MariaDB server says about an account: each SHOW GRANTS line becomes a
// grant on one scope, a grant of roles, or a line the editor does not model (kept for display).
// Lines are read as user-perceived characters; keywords count only outside quotes and
// parentheses. Pure functions that never fail, safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/admin/account_model.h"
#include "core/admin/privilege_catalog.h"

namespace quarn::GrantParser {

struct Line {
    struct Scope {
        ScopeGrant grant;
        bool operator==(const Scope&) const = default;
    };
    struct Roles {
        std::vector<RoleGrant> roles;  // never empty
        bool operator==(const Roles&) const = default;
    };
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    std::variant<Scope, Roles, Unsupported> value;
    bool operator==(const Line&) const = default;
};

// Where `keyword` stands as a whole word (white space on both sides) outside quotes and
// parentheses, in any letter case.
std::optional<std::size_t> keyword(std::string_view keyword, const std::vector<std::string_view>& characters);
// Pieces between `separator` characters outside quotes and parentheses, trimmed, empty ones dropped.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string unquote(std::string_view text);
std::string normalize(std::string_view text);
std::optional<GrantScope> scope(std::string_view text);
Line parse(std::string_view line);

// The account a GRANT line grants to, when the line is one: the name after its TO, without a host
// when the server wrote none (a MariaDB role).
struct Grantee {
    std::string user;
    std::optional<std::string> host;
};
std::optional<Grantee> grantee(std::string_view line);

}  // namespace quarn::GrantParser
