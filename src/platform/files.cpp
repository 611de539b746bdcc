/*
 * Wraps POSIX and std::filesystem calls so that each failure reaches the caller as a value or an
 * exception. Lookups return an empty optional, the bounded read an outcome, appends and folder
 * creation an error code, while atomic writes and mode changes throw. The functions share no
 * state. Replacing a file is the longest path: writeFileKeepingMode looks up the present mode and
 * hands over to writeFileAtomically, which fills a temporary file and renames it over the target.
 * That rename replaces a symbolic link itself, so a caller that means to write through one
 * resolves it with resolvedForWriting first.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/descriptor.h"

namespace quarn::platform {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    FileDescriptor fd = openFile(path, O_RDONLY);
    if (!fd) return std::nullopt;
    return readToEnd(fd.get());
}

BoundedRead readRegularFile(const std::filesystem::path& path, std::uint64_t limit) {
    BoundedRead r;
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    FileDescriptor fd = openFile(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        // ENOTDIR means a parent in the path is not a folder, so the file can't exist and counts
        // as missing.
        r.outcome = errno == ENOENT || errno == ENOTDIR ? BoundedRead::Outcome::missing
                                                        : BoundedRead::Outcome::unreadable;
        return r;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        r.outcome = BoundedRead::Outcome::unreadable;
        return r;
    }
    // The type and size come from the open descriptor, so they describe the file being read even
    // if the name is replaced meanwhile.
    if (!S_ISREG(st.st_mode)) {
        r.outcome = BoundedRead::Outcome::notRegular;
        return r;
    }
    // Refusing here keeps reserve from allocating for a huge file; a size equal to the limit
    // passes.
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        r.outcome = BoundedRead::Outcome::tooLarge;
        return r;
    }
    r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        auto n = readFully(fd.get(), buf, sizeof buf);
        if (!n) {
            r.bytes.clear();
            r.outcome = BoundedRead::Outcome::unreadable;
            return r;
        }
        // With a limit of 100000, a file that grew from 70000 to 140000 bytes passes the first
        // round at 65536 and is refused in the second at 131072.
        if (r.bytes.size() + *n > limit) {  // it grew while read
            r.bytes.clear();
            r.outcome = BoundedRead::Outcome::tooLarge;
            return r;
        }
        r.bytes.append(buf, *n);
        // A count short of the buffer is taken as the end, so a file of exactly 65536 bytes needs
        // a second round that reads 0.
        if (*n < sizeof buf) break;
    }
    r.outcome = BoundedRead::Outcome::read;
    return r;
}

std::filesystem::path resolvedForWriting(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own bound on a chain of links
        std::error_code ec;
        const auto status = fs::symlink_status(at, ec);
        if (ec || !fs::is_symlink(status)) {
            // A failed lookup counts as a missing file, so a link to a file not yet created yields
            // the place to create it.
            if (ec || !fs::exists(status) || fs::is_regular_file(status)) return at;
            return path;
        }
        fs::path target = fs::read_symlink(at, ec);
        if (ec) return path;
        // From /a/link, the target ../b/f gives /a/../b/f, left unnormalised for the kernel to
        // resolve.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return path;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    auto fail = [&](int error, const std::string& what) {
        throw std::system_error(error, std::generic_category(), what + " " + path.string());
    };
    // The temporary file sits in the target's folder because rename can't cross file systems.
    std::string tmpl = path.string() + ".tmp-XXXXXX";
    FileDescriptor fd(::mkstemp(tmpl.data()));
    if (!fd) fail(errno, "can't create a temporary file beside");
    // mkstemp has replaced the X's in tmpl by now, so this is the real name.
    const std::filesystem::path tmp = tmpl;
    // The error arrives as a value because closing and unlinking may overwrite errno.
    auto abandon = [&](int error, const std::string& what) {
        fd.reset();
        ::unlink(tmp.c_str());
        fail(error, what);
    };
    // mkstemp creates the file for its owner alone; fchmod then applies the mode exactly, without
    // the umask.
    if (::fchmod(fd.get(), mode) != 0) abandon(errno, "can't set the mode of");
    if (auto ec = writeAll(fd.get(), data)) abandon(ec.value(), "can't write");
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) abandon(errno, "can't flush");
    if (auto ec = fd.close()) abandon(ec.value(), "can't close");
    if (::rename(tmp.c_str(), path.c_str()) != 0) abandon(errno, "can't replace");
}

void writeFileKeepingMode(const std::filesystem::path& path, std::string_view data, mode_t newFileMode) {
    writeFileAtomically(path, data, fileMode(path).value_or(newFileMode));
}

std::error_code appendToFile(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    FileDescriptor fd = openFile(path, O_WRONLY | O_APPEND | O_CREAT, mode);
    if (!fd) return {errno, std::generic_category()};
    if (auto ec = writeAll(fd.get(), data)) return ec;
    return fd.close();
}

std::optional<mode_t> fileMode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Drops the file type and keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

void setFileMode(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        throw std::system_error(errno, std::generic_category(), "couldn't protect " + path.string());
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step, leaving no gap in which another process could
    // create the target.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::error_code createFolderExclusively(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return {};
    return {errno, std::generic_category()};
}

std::optional<std::chrono::sys_seconds> creationTime(const std::filesystem::path& path) {
    struct statx sx {};
    // statx can succeed without a creation time, so the returned mask has to be checked too.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(sx.stx_btime.tv_sec));
}

std::optional<std::int64_t> availableBytes(const std::filesystem::path& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    // The product is formed in 128 bits so that it can't wrap before it is capped at the int64
    // maximum.
    unsigned __int128 bytes = static_cast<unsigned __int128>(s.f_bavail) * s.f_frsize;
    if (bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    // Folders usually carry the execute bit too, so access alone would accept them.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace quarn::platform
