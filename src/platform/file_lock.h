#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the life of the object. Serialises
// writers across processes and across threads of one process (each holder opens the file itself).
#include <filesystem>
#include <memory>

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

    // The lock when nobody holds it, none when someone does; never waits. A lock taken this way
    // removes its file when released, so lock files don't pile up (a holder that finds its file
    // replaced or removed under it tries again). Throws as the constructor.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& lockFile);

  private:
    FileLock() = default;
    FileDescriptor fd_;
    std::filesystem::path removeOnRelease_;
};

}  // namespace quarn::platform
