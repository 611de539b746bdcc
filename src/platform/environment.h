#pragma once
// What the process learns from its surroundings: environment variables, the home folder, the
// processor count and the host name. Reading is safe from any thread while nothing sets variables.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarn::platform {

// The variable's value; nothing when it is unset. An empty value counts as set.
std::optional<std::string> environmentVariable(const char* name);
// The variable's value when set and not empty.
std::optional<std::string> nonEmptyEnvironmentVariable(const char* name);

// $HOME, or the account's home folder from the user database when HOME is unset or empty;
// empty when neither is known.
std::filesystem::path homeFolder();

// Processors online now, at least 1.
std::int64_t activeProcessorCount();

// This machine's host name, or "localhost" when it can't be read.
std::string hostName();

}  // namespace quarn::platform
