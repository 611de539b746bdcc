/*
 * Checks that FileDescriptor closes its descriptor exactly once through moves, release and close,
 * and that the helpers around it open, read and write completely. The tests use real pipes and
 * temporary files and ask the kernel about descriptor state. In the helpers that return an error,
 * a false value means success, while the reading helpers return an empty optional on failure.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <type_traits>

#include "platform/files.h"
#include "support/harness.h"

namespace quarn::platform {
namespace {

// F_GETFD changes nothing and fails on a closed descriptor, which makes it a harmless probe.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A copy would make two owners that each close the same number, perhaps after the system had given
// it to another file.
static_assert(!std::is_copy_constructible_v<FileDescriptor> && !std::is_copy_assignable_v<FileDescriptor>);
static_assert(std::is_nothrow_move_constructible_v<FileDescriptor>);

TEST(FileDescriptor, ClosesOnceWhateverPathOwnershipTakes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int r = fds[0], w = fds[1];
    {
        FileDescriptor a(r);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), r);
        FileDescriptor c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(r));
        c = std::move(c);  // self-move keeps it
        EXPECT_TRUE(isOpen(r));
    }
    // Only c still owned the descriptor when the block ended, so its destructor did the closing.
    EXPECT_FALSE(isOpen(r));

    FileDescriptor kept(w);
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(isOpen(released));
    FileDescriptor again(released);
    EXPECT_FALSE(again.close());
    EXPECT_FALSE(isOpen(released));
    EXPECT_FALSE(again.close()) << "closing twice is a no-op";
}

TEST(FileDescriptor, OpenFailsWithErrnoAndSetsCloseOnExec) {
    test::TempDir dir;
    // Clearing errno first ensures that the value checked below was set by this call.
    errno = 0;
    FileDescriptor missing = openFile(dir.path() / "absent", O_RDONLY);
    EXPECT_FALSE(missing);
    EXPECT_EQ(errno, ENOENT);
    FileDescriptor made = createForWriting(dir.path() / "made");
    ASSERT_TRUE(made);
    EXPECT_TRUE(::fcntl(made.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(writeAll(made.get(), "old text"));
    made.reset();
    // The file already exists with mode 0600, so the 0644 asked for here must have no effect.
    made = createForWriting(dir.path() / "made", 0644);
    ASSERT_TRUE(made);
    EXPECT_EQ(fileSize(made.get()), 0) << "an existing file is emptied";
    EXPECT_EQ(fileMode(dir.path() / "made"), 0600) << "the mode applies only to a new file";
}

// Large transfers through a pipe come in many short writes and reads; a signal arriving on the way
// interrupts them. Both ends must still move every byte.
TEST(FileDescriptor, WholeWritesAndReadsSurviveShortTransfersAndSignals) {
    // The handler does nothing but has to be there, because the default action of SIGUSR1 ends the
    // process.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no SA_RESTART: reads and writes see EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptor r(fds[0]), w(fds[1]);
    std::string data(4 * 1024 * 1024, '\0');
    // The pattern repeats every 251 bytes, a prime, so a lost or repeated block of a power-of-two
    // size shifts it and shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);

    std::atomic<bool> done{false};
    // The signals go to this thread, which is the one sitting in readToEnd().
    const pthread_t reader = ::pthread_self();
    std::optional<std::string> got;
    std::thread writer([&] {
        EXPECT_FALSE(writeAll(w.get(), data));
        // The reader sees the end of the data only once the write end is closed. Without this
        // readToEnd() would wait forever.
        w.reset();
    });
    std::thread pester([&] {
        while (!done) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::yield();
        }
    });
    got = readToEnd(r.get());
    done = true;
    // The pestering thread must have stopped before the old handler is restored, or a late signal
    // would meet the default action and end the test run.
    pester.join();
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), data.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
    EXPECT_TRUE(*got == data);
}

TEST(FileDescriptor, ReadsStopAtTheEndAndReadAtLeavesThePosition) {
    test::TempDir dir;
    const auto file = dir.path() / "f";
    writeFileAtomically(file, "0123456789");
    FileDescriptor fd = openForReading(file);
    ASSERT_TRUE(fd);
    char buf[32];
    auto n = readFullyAt(fd.get(), buf, 4, 6);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "6789");
    n = readFully(fd.get(), buf, 3);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "012") << "reading at an offset leaves the position alone";
    // Asking for 32 bytes with seven left gives seven, so a short count means the end of the file.
    n = readFully(fd.get(), buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "3456789");
    // An offset past the end is an empty read and not an error, unlike the invalid descriptor
    // below.
    n = readFullyAt(fd.get(), buf, 4, 100);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_FALSE(readFully(-1, buf, 1));
    EXPECT_TRUE(writeAll(-1, "x"));
}

}  // namespace
}  // namespace quarn::platform
