#pragma once
// Small pieces every test uses: a temporary folder removed at the end, and the variables that
// scripts/services/up exports for the running test services (a test skips when its service is absent).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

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

// Waits until `file` exists (a stand-in's ready file, a child's output); false when `bound` passed first.
inline bool waitForFile(const std::filesystem::path& file,
                        std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::error_code ec;
    while (!std::filesystem::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns once the wall clock has turned to a later whole second than when it was called, for
// runs whose records and dumps are told apart by the second they start in.
inline void waitForTheNextSecond() {
    using namespace std::chrono;
    const auto second = floor<seconds>(system_clock::now());
    while (floor<seconds>(system_clock::now()) <= second)
        std::this_thread::sleep_until(system_clock::time_point(second + seconds(1)) + milliseconds(1));
}

inline std::filesystem::path sourceDir() { return QUARN_SOURCE_DIR; }
inline std::filesystem::path cliPath() { return QUARN_CLI_PATH; }

}  // namespace quarn::test

// Skips the current test unless the named variable of a test service is set.
#define QUARN_REQUIRE_SERVICE(var)                                                                \
    do {                                                                                          \
        if (!::quarn::test::env(var)) GTEST_SKIP() << "test service not running (" var " unset)"; \
    } while (0)
