#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quarn::platform {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, mode_t mode) : path_(std::move(path)) {
    std::string tmpl = path_.string() + ".tmp-XXXXXX";
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) fail("can't create a temporary file beside");
    tmp_ = tmpl;
    if (::fchmod(fd_, mode) != 0) {
        int saved = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(tmp_.c_str());
        errno = saved;
        fail("can't set the mode of");
    }
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
    }
}

void AtomicFileWriter::fail(const std::string& what) const {
    throw std::system_error(errno, std::generic_category(), what + " " + path_.string());
}

void AtomicFileWriter::flush() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("can't write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

void AtomicFileWriter::write(std::string_view data) {
    if (fd_ < 0) throw std::logic_error("write after commit of " + path_.string());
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
    if (fd_ < 0) throw std::logic_error("write after commit of " + path_.string());
    if (offset + data.size() > size()) throw std::out_of_range("write past the end of " + path_.string());
    flush();
    const char* p = data.data();
    std::size_t left = data.size();
    auto at = static_cast<off_t>(offset);
    while (left > 0) {
        ssize_t n = ::pwrite(fd_, p, left, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("can't write");
        }
        p += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) throw std::logic_error("second commit of " + path_.string());
    flush();
    if (::fsync(fd_) != 0) fail("can't flush");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmp_.c_str());
        errno = saved;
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
