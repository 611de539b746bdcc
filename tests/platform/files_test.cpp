#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace quarn::platform {
namespace {

TEST(Files, AtomicWritesSetTheModeAskedOrKeepTheOneFound) {
    test::TempDir dir;
    const auto file = dir.path() / "store.json";
    writeFileKeepingMode(file, "one");
    EXPECT_EQ(fileMode(file), 0600) << "a new file is private";
    setFileMode(file, 0640);
    writeFileKeepingMode(file, "two");
    EXPECT_EQ(fileMode(file), 0640) << "the mode the user chose stays";
    EXPECT_EQ(readFile(file), "two");
    writeFileAtomically(file, "three", 0644);
    EXPECT_EQ(fileMode(file), 0644);
    EXPECT_EQ(readFile(file), "three");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
    EXPECT_THROW(writeFileAtomically(dir.path() / "no" / "such", "x"), std::system_error);
    EXPECT_FALSE(readFile(dir.path() / "absent"));
}

TEST(Files, AppendsCreateOnceAndAddAtTheEnd) {
    test::TempDir dir;
    const auto file = dir.path() / "journal";
    EXPECT_FALSE(appendToFile(file, "a\n"));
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
    EXPECT_FALSE(renameWithoutReplacing(dir.path() / "a", dir.path() / "b"));
    EXPECT_EQ(readFile(dir.path() / "b"), "B");
    EXPECT_TRUE(renameWithoutReplacing(dir.path() / "a", dir.path() / "c"));
    EXPECT_EQ(readFile(dir.path() / "c"), "A");

    EXPECT_FALSE(createFolderExclusively(dir.path() / "d"));
    EXPECT_EQ(createFolderExclusively(dir.path() / "d"), std::errc::file_exists);
    EXPECT_EQ(createFolderExclusively(dir.path() / "x" / "y"), std::errc::no_such_file_or_directory);
}

TEST(Files, FileSystemFacts) {
    test::TempDir dir;
    auto free = availableBytes(dir.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    EXPECT_FALSE(availableBytes(dir.path() / "absent"));
    if (auto made = creationTime(dir.path())) {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_LE(*made, now);
        EXPECT_GT(*made, now - std::chrono::hours(1));
    }
    EXPECT_TRUE(isExecutableFile("/bin/sh"));
    writeFileAtomically(dir.path() / "plain", "x", 0644);
    EXPECT_FALSE(isExecutableFile(dir.path() / "plain"));
    EXPECT_FALSE(isExecutableFile(dir.path())) << "a folder is not a program";
}

}  // namespace
}  // namespace quarn::platform
