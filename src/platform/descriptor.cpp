/*
 * FileDescriptor holds one descriptor or -1, and a move leaves -1 behind so that two owners don't
 * close the same one. The transfers share two loops, drain() for writing and fill() for reading.
 * Each takes a callable that makes a single system call from the progress so far, so plain and
 * positioned variants differ in that call alone. Failed system calls are reported through error
 * codes, empty results or errno.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int FileDescriptor::release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd) noexcept {
    // Taking the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) {
        // Cleanup often runs between a failure and the reading of errno, so the close must not
        // change it.
        int saved = errno;
        ::close(fd_);  // never retried: after EINTR the descriptor is already gone on Linux
        errno = saved;
    }
    fd_ = fd;
}

std::error_code FileDescriptor::close() noexcept {
    if (fd_ < 0) return {};
    // Let go first: even after a failed close the destructor must not close the same number again,
    // which may by then belong to another file.
    int fd = release();
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
}

FileDescriptor openFile(const std::filesystem::path& path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno != EINTR) return FileDescriptor();
    }
}

FileDescriptor openForReading(const std::filesystem::path& path) { return openFile(path, O_RDONLY); }

FileDescriptor createForWriting(const std::filesystem::path& path, mode_t mode) {
    return openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

namespace {

// Calls `writeSome(done)` (a write of the rest once `done` bytes are out) until all went out,
// retrying after EINTR and short writes.
template <class WriteSome>
std::error_code drain(std::string_view data, WriteSome writeSome) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = writeSome(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::generic_category()};
        }
        // A short write moves done on: if 4 of 10 bytes go out, the next call writes 6 from
        // position 4.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::error_code writeAll(int fd, std::string_view data) {
    return drain(data, [&](std::size_t done) { return ::write(fd, data.data() + done, data.size() - done); });
}

std::error_code writeAllAt(int fd, std::string_view data, off_t offset) {
    return drain(data, [&](std::size_t done) {
        // pwrite doesn't move the file offset, so the position is advanced by hand.
        return ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    });
}

namespace {

// Calls `readSome(done)` (a read of the rest of the buffer once `done` bytes are in) until the buffer
// is full or the end comes, retrying after EINTR.
template <class ReadSome>
std::optional<std::size_t> fill(std::size_t size, ReadSome readSome) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = readSome(got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // 0 means the end of the file, so a result below size tells the caller that the end came.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

std::optional<std::size_t> readFully(int fd, char* buffer, std::size_t size) {
    return fill(size, [&](std::size_t got) { return ::read(fd, buffer + got, size - got); });
}

std::optional<std::size_t> readFullyAt(int fd, char* buffer, std::size_t size, off_t offset) {
    return fill(size, [&](std::size_t got) {
        return ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
    });
}

std::optional<std::int64_t> fileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::string> readToEnd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = readFully(fd, buf, sizeof buf);
        if (!n) return std::nullopt;
        out.append(buf, *n);
        // readFully returns less than a full block only at the end. 70000 bytes come as 65536 and
        // 4464; exactly 65536 take a second read that gives 0.
        if (*n < sizeof buf) return out;
    }
}

}  // namespace quarn::platform
