#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace quarn::platform {

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = openFile(lockFile, O_RDWR | O_CREAT, 0644);
    if (!fd_)
        throw std::system_error(errno, std::generic_category(),
                                "can't open the lock file " + lockFile.string());
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        fd_.reset();
        throw std::system_error(saved, std::generic_category(), "can't lock " + lockFile.string());
    }
}

FileLock::~FileLock() = default;  // closing the descriptor releases the lock

}  // namespace quarn::platform
