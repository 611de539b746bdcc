#pragma once
// Locating the MySQL Shell executable and reading its version. Holds no state between calls; safe to
// call from any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::MySQLShell {

// The standard install paths, in lookup order (the macOS ones first, then the Linux package paths).
const std::vector<std::filesystem::path>& candidates();

// The path to run, with symbolic links resolved: the "mysqlshPath" user setting when not empty, then
// $QUARN_MYSQLSH when set, then candidates(). Throws QuarnError::shellWrongArchitecture naming the
// first executable that can't run here, else QuarnError::shellNotFound.
std::filesystem::path locate();

// The same lookup over an explicit list of places.
std::filesystem::path locate(const std::vector<std::filesystem::path>& places,
                             const std::filesystem::path& rosetta);

// MySQL Shell's own version report (output of --version, trimmed), or nothing when it can't be
// located, started, or doesn't finish within `limit`. Never throws.
std::optional<std::string> version(std::chrono::milliseconds limit = std::chrono::seconds(20));

// The same for a given executable.
std::optional<std::string> versionOf(const std::filesystem::path& executable,
                                     std::chrono::milliseconds limit);

}  // namespace quarn::MySQLShell
