#pragma once
// A file written in pieces that appears at its path whole or not at all: the bytes go to a temp
// file beside the path (buffered), which replaces the path only on commit(); destroyed
// uncommitted, it removes the temp file. Used by one thread at a time.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace quarn::platform {

// Throws std::system_error naming the path.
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
    FileDescriptor fd_;
    std::uint64_t flushed_ = 0;
    std::string buffer_;
};

}  // namespace quarn::platform
