#pragma once
// File descriptors: a move-only owner that closes on every path, and whole reads and writes that
// retry after a signal (EINTR) and after short transfers. The functions are safe from any thread.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn::platform {

// Owns one descriptor; closing it is the owner's job alone, so it can be moved but never copied.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    // Gives up ownership without closing.
    int release() noexcept;
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now and reports the error close() gave (a late write failure shows up here).
    std::error_code close() noexcept;

  private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried after EINTR; an invalid descriptor and errno on failure.
FileDescriptor openFile(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// The two ways the core opens files: to read, and to write a file created or emptied first.
FileDescriptor openForReading(const std::filesystem::path& path);
FileDescriptor createForWriting(const std::filesystem::path& path, mode_t mode = 0600);

inline constexpr int standardOutput = 1;
inline constexpr int standardError = 2;

// Writes every byte of `data`; an empty error code when all went out.
std::error_code writeAll(int fd, std::string_view data);
// The same at a position of the file, leaving the file offset alone.
std::error_code writeAllAt(int fd, std::string_view data, off_t offset);

// Reads until `size` bytes are in `buffer` or the end of the file; returns how many arrived,
// or nothing when a read failed (errno tells why).
std::optional<std::size_t> readFully(int fd, char* buffer, std::size_t size);

// Like readFully, from `offset` on without moving the file position.
std::optional<std::size_t> readFullyAt(int fd, char* buffer, std::size_t size, off_t offset);

// The size of the open file, or nothing when fstat fails.
std::optional<std::int64_t> fileSize(int fd);

// Every byte up to the end of the file, or nothing when a read failed.
std::optional<std::string> readToEnd(int fd);

}  // namespace quarn::platform
