#pragma once
// Points OpenSSL's default trust roots at one file (none: unset) for the life of the object, so a test
// can trust the harness's CA the way a user would install it.
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace quarn::test {

struct TrustRoots : ScopedEnv {
    explicit TrustRoots(const std::string& file)
        : ScopedEnv("SSL_CERT_FILE", file.empty() ? std::nullopt : std::optional<std::string>(file)) {}
};

}  // namespace quarn::test
