#pragma once
// Points OpenSSL's default trust roots at one file (none: unset) for the life of the object, so a test
// can trust the harness's CA the way a user would install it.
#include <cstdlib>
#include <optional>
#include <string>

namespace quarn::test {

struct TrustRoots {
    explicit TrustRoots(const std::string& file) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved = old;
        if (file.empty())
            ::unsetenv("SSL_CERT_FILE");
        else
            ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustRoots() {
        if (saved)
            ::setenv("SSL_CERT_FILE", saved->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    TrustRoots(const TrustRoots&) = delete;
    TrustRoots& operator=(const TrustRoots&) = delete;
    std::optional<std::string> saved;
};

}  // namespace quarn::test
