#pragma once
// File helpers every layer uses: whole-file reads and atomic replacement (temp file in the same
// folder, fsync, rename), so a reader sees the old or the new file whole.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

// The file's bytes, or nothing when it is missing or can't be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Replaces `path` with `data` atomically; the new file gets `mode`. Throws std::system_error naming the path.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

}  // namespace quarn::platform
