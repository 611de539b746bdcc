#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the life of the object. Serialises
// writers across processes and across threads of one process (each holder opens the file itself).
#include <filesystem>

#include "platform/descriptor.h"

namespace quarn::platform {

class FileLock {
public:
    // Creates the lock file when missing and blocks until the lock is held.
    // Throws std::system_error naming the file when it can't be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    FileDescriptor fd_;
};

}  // namespace quarn::platform
