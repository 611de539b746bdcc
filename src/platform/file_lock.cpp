#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quarn::platform {

namespace {

FileDescriptor openLockFile(const std::filesystem::path& lockFile) {
    FileDescriptor fd = openFile(lockFile, O_RDWR | O_CREAT, 0644);
    if (!fd)
        throw std::system_error(errno, std::generic_category(),
                                "can't open the lock file " + lockFile.string());
    return fd;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = openLockFile(lockFile);
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        fd_.reset();
        throw std::system_error(saved, std::generic_category(), "can't lock " + lockFile.string());
    }
}

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& lockFile) {
    for (;;) {
        FileDescriptor fd = openLockFile(lockFile);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            fd.reset();
            if (saved == EWOULDBLOCK) return nullptr;
            if (saved == EINTR) continue;
            throw std::system_error(saved, std::generic_category(), "can't lock " + lockFile.string());
        }
        // The previous holder may have removed the file between our open and our lock: then the
        // lock is on a file nobody else will find, and the path must be tried afresh.
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::stat(lockFile.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            std::unique_ptr<FileLock> lock(new FileLock());
            lock->fd_ = std::move(fd);
            lock->removeOnRelease_ = lockFile;
            return lock;
        }
    }
}

FileLock::~FileLock() {
    // Removed while still held, so nobody can lock the old file after it is gone from the folder.
    if (!removeOnRelease_.empty()) ::unlink(removeOnRelease_.c_str());
    // Closing the descriptor (the member's destructor) releases the lock.
}

}  // namespace quarn::platform
