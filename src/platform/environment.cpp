/*
 * Each function asks the C library or the system afresh and turns a failure into a fallback value
 * or an empty result.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quarn::platform {

std::optional<std::string> environmentVariable(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

std::optional<std::string> nonEmptyEnvironmentVariable(const char* name) {
    if (const char* v = std::getenv(name); v && *v) return std::string(v);
    return std::nullopt;
}

std::filesystem::path homeFolder() {
    if (auto h = nonEmptyEnvironmentVariable("HOME")) return *h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the account has no entry. pw_dir points into buf,
    // so the path is built before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::int64_t activeProcessorCount() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n;
}

std::string hostName() {
    char buffer[256] = {};
    // The last byte stays 0, so a name cut short still ends properly.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
    return buffer;
}

}  // namespace quarn::platform
