#pragma once
// Small pieces every test uses: a temporary folder removed at the end, and the variables that
// scripts/services/up exports for the running test services (a test skips when its service is absent).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quarn::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

inline std::filesystem::path sourceDir() { return QUARN_SOURCE_DIR; }
inline std::filesystem::path cliPath() { return QUARN_CLI_PATH; }

}  // namespace quarn::test

// Skips the current test unless the named variable of a test service is set.
#define QUARN_REQUIRE_SERVICE(var)                                                              \
    do {                                                                                        \
        if (!::quarn::test::env(var)) GTEST_SKIP() << "test service not running (" var " unset)"; \
    } while (0)
