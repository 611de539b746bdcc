#pragma once
// File helpers every layer uses: whole-file reads, atomic replacement (temp file in the same
// folder, fsync, rename) so a reader sees the old or the new file whole, appends, and the few
// file-system facts the core asks about. All are safe from any thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn::platform {

// The file's bytes, or nothing when it is missing or can't be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// A bounded read of a file that must be a regular file (a store, a settings file).
struct BoundedRead {
    enum class Outcome { read, missing, unreadable, notRegular, tooLarge };
    Outcome outcome = Outcome::missing;
    std::string bytes;  // when read
};
// Never blocks on a FIFO and never reads more than `limit` bytes: a FIFO, a device (a link to
// /dev/zero), a folder or a file over the limit is reported, not read.
BoundedRead readRegularFile(const std::filesystem::path& path, std::uint64_t limit);

// Where a write of `path` must go to write through symbolic links: the file the links end at
// when that is a regular file or missing (a link to a file kept elsewhere), else `path` itself.
// Relative links count from their own folder.
std::filesystem::path resolvedForWriting(const std::filesystem::path& path);

// Replaces `path` with `data` atomically; the new file gets `mode`. Throws std::system_error naming the path.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Like writeFileAtomically, keeping the mode of the file it replaces; a new file gets `newFileMode`.
void writeFileKeepingMode(const std::filesystem::path& path, std::string_view data,
                          mode_t newFileMode = 0600);

// Appends `data` with one write to `path` (created with `mode` when missing).
std::error_code appendToFile(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// The permission bits of an existing file (symbolic links followed), or nothing.
std::optional<mode_t> fileMode(const std::filesystem::path& path);
// Sets the permission bits; throws std::system_error naming the path.
void setFileMode(const std::filesystem::path& path, mode_t mode);

// The size of a regular file, or nothing when it can't be read.
std::optional<std::int64_t> fileSize(const std::filesystem::path& path);

// Renames unless `to` exists; false (errno set) when it does or the rename fails.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates one folder, never an existing one: std::errc::file_exists when the name is taken.
std::error_code createFolderExclusively(const std::filesystem::path& path, mode_t mode = 0755);

// When the file system recorded the file's creation, if it did.
std::optional<std::chrono::sys_seconds> creationTime(const std::filesystem::path& path);

// Bytes free to an unprivileged user on the file system that holds `path`.
std::optional<std::int64_t> availableBytes(const std::filesystem::path& path);

// A regular file this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace quarn::platform
