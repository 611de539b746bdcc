/*
 * Checks that FileLock excludes holders in this process and in others, and that releasing it
 * removes the lock file. The test process takes locks through FileLock, while otherProcessCanLock
 * runs the flock program to ask from outside.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/harness.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

// Whether another process could take the lock right now (flock(1) without waiting).
bool otherProcessCanLock(const fs::path& file) {
    // flock fails at once if the lock is held and otherwise runs /bin/true, so its exit status is
    // the answer.
    Process::Options o;
    o.program = "/usr/bin/flock";
    o.arguments = {"--nonblock", "--exclusive", file.string(), "/bin/true"};
    o.input = Process::Stdio::null;
    return Process::spawn(std::move(o))->wait().succeeded();
}

TEST(FileLock, TryLockTakesAFreeLockOnlyAndRemovesItsFileWhenReleased) {
    test::TempDir dir;
    const fs::path file = dir / "run.lock";
    {
        auto held = FileLock::tryLock(file);
        ASSERT_TRUE(held);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(FileLock::tryLock(file), nullptr) << "a second holder in this process";
        EXPECT_FALSE(otherProcessCanLock(file)) << "a holder in another process";
    }
    EXPECT_FALSE(fs::exists(file));
    // The removed file is no obstacle, since tryLock creates it again.
    auto again = FileLock::tryLock(file);
    EXPECT_TRUE(again);
}

TEST(FileLock, TryLockWaitsForNobody) {
    test::TempDir dir;
    const fs::path file = dir / "stores.lock";
    FileLock blocking(file);  // the waiting kind holds it
    EXPECT_EQ(FileLock::tryLock(file), nullptr);
    // A held lock gives a null pointer, but a lock file that can't be created throws, so callers
    // can tell the two apart.
    EXPECT_THROW(FileLock::tryLock(dir / "missing/folder.lock"), std::system_error);
}

}  // namespace
}  // namespace quarn::platform
