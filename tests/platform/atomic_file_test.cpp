// The streamed atomic file: pieces, patches and the commit; nothing left behind without a commit.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "support/harness.h"

namespace quarn::platform {
namespace {

TEST(AtomicFileWriter, AppearsWholeOnlyOnCommit) {
    test::TempDir dir;
    const auto path = dir / "out.bin";
    platform::writeFileAtomically(path, "old");
    {
        AtomicFileWriter f(path, 0600);
        // The four dots reserve offsets 4 to 7, which writeAt() fills in later.
        f.write("head....");
        f.write(std::string(3 << 20, 'x'));  // past the buffer
        f.write("tail");
        // The size counts all bytes written so far, whether or not they are still buffered: 8 +
        // 3,145,728 + 4 = 3,145,740.
        EXPECT_EQ(f.size(), 8u + (3u << 20) + 4u);
        f.writeAt(4, "ABCD");
        // A patch may only cover bytes already written. This one starts two bytes before the end
        // and would run five past it.
        EXPECT_THROW(f.writeAt(f.size() - 2, "toolong"), std::out_of_range);
        EXPECT_EQ(readFile(path), "old");  // not yet replaced
        f.commit();
        // A committed writer accepts nothing more.
        EXPECT_THROW(f.write("late"), std::logic_error);
    }
    auto data = readFile(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->substr(0, 8), "headABCD");
    EXPECT_EQ(data->size(), 8u + (3u << 20) + 4u);
    EXPECT_EQ(data->substr(data->size() - 4), "tail");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A single entry shows that the temporary file became the target and didn't stay beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    {
        // Leaving the block without commit() must discard the data and the temporary file.
        AtomicFileWriter dropped(dir / "never.bin");
        dropped.write("abandoned");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "never.bin"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temp file was left behind";

    try {
        AtomicFileWriter missing(dir / "no-such-folder" / "f");
        ADD_FAILURE() << "opened";
    } catch (const std::system_error& e) {
        // The error has to name the path, not just the reason.
        EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn::platform
