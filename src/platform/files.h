#pragma once
// File helpers every layer uses: whole-file reads and atomic replacement (temp file in the same
// folder, fsync, rename), so a reader sees the old or the new file whole.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

// The file's bytes, or nothing when it is missing or can't be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Replaces `path` with `data` atomically; the new file gets `mode`. Throws std::system_error naming the path.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// The streaming form: bytes go to a temp file beside `path` (buffered), which replaces `path` only
// on commit(); destroyed uncommitted, it removes the temp file. Throws std::system_error naming the path.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path path, mode_t mode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view data);
    // Changes bytes already written.
    void writeAt(std::uint64_t offset, std::string_view data);
    std::uint64_t size() const { return flushed_ + buffer_.size(); }
    void commit();

private:
    [[noreturn]] void fail(const std::string& what) const;
    void flush();

    std::filesystem::path path_;
    std::filesystem::path tmp_;
    int fd_ = -1;
    std::uint64_t flushed_ = 0;
    std::string buffer_;
};

}  // namespace quarn::platform
