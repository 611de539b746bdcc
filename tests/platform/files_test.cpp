/*
 * Checks the file helpers: atomic and appending writes, renames that refuse to replace, file
 * system facts, bounded reads and the resolving of links before a write. Each test works in its
 * own temporary folder and looks at contents, modes and leftovers on disk. Failure is reported in
 * different ways: the atomic writes throw, appending and folder creation return an error code that
 * is false on success, and the queries return an empty optional.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/harness.h"

namespace quarn::platform {
namespace {

TEST(Files, AtomicWritesSetTheModeAskedOrKeepTheOneFound) {
    test::TempDir dir;
    const auto file = dir.path() / "store.json";
    writeFileKeepingMode(file, "one");
    EXPECT_EQ(fileMode(file), 0600) << "a new file is private";
    // Mode 0640 is neither the private default nor the 0644 used later, so finding it again proves
    // that it was kept.
    setFileMode(file, 0640);
    writeFileKeepingMode(file, "two");
    EXPECT_EQ(fileMode(file), 0640) << "the mode the user chose stays";
    EXPECT_EQ(readFile(file), "two");
    // With a mode given, the write sets it even on an existing file, unlike writeFileKeepingMode.
    writeFileAtomically(file, "three", 0644);
    EXPECT_EQ(fileMode(file), 0644);
    EXPECT_EQ(readFile(file), "three");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
    // Missing parent folders are not created.
    EXPECT_THROW(writeFileAtomically(dir.path() / "no" / "such", "x"), std::system_error);
    EXPECT_FALSE(readFile(dir.path() / "absent"));
}

TEST(Files, AppendsCreateOnceAndAddAtTheEnd) {
    test::TempDir dir;
    const auto file = dir.path() / "journal";
    EXPECT_FALSE(appendToFile(file, "a\n"));
    // The 0644 here meets a file that the first call already created as 0600, so it is ignored.
    EXPECT_FALSE(appendToFile(file, "b\n", 0644));
    EXPECT_EQ(readFile(file), "a\nb\n");
    EXPECT_EQ(fileMode(file), 0600) << "the mode applies only to a new file";
    EXPECT_EQ(fileSize(file), 4);
    EXPECT_FALSE(fileSize(dir.path() / "absent"));
    EXPECT_TRUE(appendToFile(dir.path() / "no" / "such", "x"));
}

TEST(Files, RenamesAndFoldersNeverTakeAnExistingName) {
    test::TempDir dir;
    writeFileAtomically(dir.path() / "a", "A");
    writeFileAtomically(dir.path() / "b", "B");
    // A taken name gives false and leaves the target's contents alone, where a plain rename would
    // have replaced them.
    EXPECT_FALSE(renameWithoutReplacing(dir.path() / "a", dir.path() / "b"));
    EXPECT_EQ(readFile(dir.path() / "b"), "B");
    EXPECT_TRUE(renameWithoutReplacing(dir.path() / "a", dir.path() / "c"));
    EXPECT_EQ(readFile(dir.path() / "c"), "A");

    EXPECT_FALSE(createFolderExclusively(dir.path() / "d"));
    // A second attempt must report that the folder exists, so that just one caller can believe it
    // made the folder.
    EXPECT_EQ(createFolderExclusively(dir.path() / "d"), std::errc::file_exists);
    EXPECT_EQ(createFolderExclusively(dir.path() / "x" / "y"), std::errc::no_such_file_or_directory);
}

TEST(Files, FileSystemFacts) {
    test::TempDir dir;
    auto free = availableBytes(dir.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    EXPECT_FALSE(availableBytes(dir.path() / "absent"));
    // Not every file system records a creation time, so an empty result is accepted.
    if (auto made = creationTime(dir.path())) {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_LE(*made, now);
        // The one-hour window catches a wrong clock or unit, such as a time near the epoch.
        EXPECT_GT(*made, now - std::chrono::hours(1));
    }
    EXPECT_TRUE(isExecutableFile("/bin/sh"));
    writeFileAtomically(dir.path() / "plain", "x", 0644);
    EXPECT_FALSE(isExecutableFile(dir.path() / "plain"));
    // Folders usually carry execute bits too, so looking at the mode alone would give the wrong
    // answer.
    EXPECT_FALSE(isExecutableFile(dir.path())) << "a folder is not a program";
}

}  // namespace
// Bounded reads of what should be a regular file: nothing else is read, nothing waits, nothing
// past the limit.
TEST(Files, BoundedReadsTakeOnlyRegularFilesUpToTheLimit) {
    test::TempDir dir;
    using Outcome = BoundedRead::Outcome;
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // they are read.
    std::ofstream(dir / "ten") << "0123456789";
    std::ofstream(dir / "eleven") << "0123456789A";
    // Nobody writes to this FIFO, so an ordinary open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, and the link shows that the kind of file is judged
    // after links are followed.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_symlink(dir / "ten", dir / "link");
    struct Case {
        const char* name;
        std::filesystem::path path;
        Outcome outcome;
        std::string bytes;
    } cases[] = {
        {"at the limit", dir / "ten", Outcome::read, "0123456789"},
        {"through a link", dir / "link", Outcome::read, "0123456789"},
        {"over the limit", dir / "eleven", Outcome::tooLarge, ""},
        {"missing", dir / "none", Outcome::missing, ""},
        {"FIFO", dir / "fifo", Outcome::notRegular, ""},
        {"link to /dev/zero", dir / "zero", Outcome::notRegular, ""},
        {"folder", dir.path(), Outcome::notRegular, ""},
    };
    for (const auto& c : cases) {
        // With a limit of 10, the ten-byte file is read whole. The eleven-byte one is refused with
        // no bytes at all instead of being cut short.
        const auto r = readRegularFile(c.path, 10);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
    }
}

// Writes go through links that end at a regular file or at nothing yet; any other end (a device,
// a folder, a loop) leaves the path itself to be replaced.
TEST(Files, WritesResolveLinksToFilesOnly) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "a");
    std::ofstream(dir / "a/file") << "x";
    // A relative target counts from the folder that holds the link, not from the working folder.
    fs::create_symlink("a/file", dir / "rel");
    // This link leads to another link, so resolving has to go on to the end: chain, then rel, then
    // a/file.
    fs::create_symlink(dir / "rel", dir / "chain");
    // The target doesn't exist yet, and resolving to it means that a write creates a/new and keeps
    // the link.
    fs::create_symlink(dir / "a/new", dir / "dangling");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "a", dir / "folder");
    // The link points at itself, so following it without a bound would never finish.
    fs::create_symlink(dir / "loop", dir / "loop");
    EXPECT_EQ(resolvedForWriting(dir / "a/file"), dir / "a/file");
    EXPECT_EQ(resolvedForWriting(dir / "rel"), dir / "a/file");
    EXPECT_EQ(resolvedForWriting(dir / "chain"), dir / "a/file");
    EXPECT_EQ(resolvedForWriting(dir / "dangling"), dir / "a/new");
    EXPECT_EQ(resolvedForWriting(dir / "none"), dir / "none");
    EXPECT_EQ(resolvedForWriting(dir / "zero"), dir / "zero");
    EXPECT_EQ(resolvedForWriting(dir / "folder"), dir / "folder");
    EXPECT_EQ(resolvedForWriting(dir / "loop"), dir / "loop");
}

}  // namespace quarn::platform
