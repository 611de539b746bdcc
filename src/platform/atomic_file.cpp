/*
 * Bytes gather in a buffer and go from there to a temp file, which commit() renames over the
 * target in one step, as both share a folder. An open fd_ marks the writer as uncommitted: writes
 * are accepted and the destructor removes the temp file. Once commit() has closed it, further
 * calls that write throw.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/descriptor.h"

namespace quarn::platform {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, mode_t mode) : path_(std::move(path)) {
    std::string tmpl = path_.string() + ".tmp-XXXXXX";
    fd_.reset(::mkstemp(tmpl.data()));
    if (!fd_) fail("can't create a temporary file beside");
    tmp_ = tmpl;
    // The destructor doesn't run when the constructor throws, so the temp file is removed here.
    if (::fchmod(fd_.get(), mode) != 0) {
        int saved = errno;
        fd_.reset();
        ::unlink(tmp_.c_str());
        errno = saved;
        fail("can't set the mode of");
    }
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_) {
        fd_.reset();
        ::unlink(tmp_.c_str());
    }
}

void AtomicFileWriter::fail(const std::string& what) const {
    throw std::system_error(errno, std::generic_category(), what + " " + path_.string());
}

void AtomicFileWriter::flush() {
    if (auto ec = writeAll(fd_.get(), buffer_)) {
        errno = ec.value();
        fail("can't write");
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

void AtomicFileWriter::write(std::string_view data) {
    if (!fd_) throw std::logic_error("write after commit of " + path_.string());
    if (buffer_.size() + data.size() > kBufferSize) {
        flush();
        if (data.size() >= kBufferSize) {
            buffer_.assign(data);
            flush();
            return;
        }
    }
    buffer_.append(data);
}

void AtomicFileWriter::writeAt(std::uint64_t offset, std::string_view data) {
    if (!fd_) throw std::logic_error("write after commit of " + path_.string());
    if (offset + data.size() > size()) throw std::out_of_range("write past the end of " + path_.string());
    // Part of the range may still be in the buffer; pwrite needs it in the file.
    flush();
    if (auto ec = writeAllAt(fd_.get(), data, static_cast<off_t>(offset))) {
        errno = ec.value();
        fail("can't write");
    }
}

void AtomicFileWriter::commit() {
    if (!fd_) throw std::logic_error("second commit of " + path_.string());
    flush();
    // The bytes must reach the disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (::fsync(fd_.get()) != 0) fail("can't flush");
    // Closing empties fd_, so from here on the destructor does nothing and each failure removes
    // the temp file itself.
    if (auto ec = fd_.close()) {
        ::unlink(tmp_.c_str());
        errno = ec.value();
        fail("can't close");
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp_.c_str());
        errno = saved;
        fail("can't replace");
    }
}

}  // namespace quarn::platform
