// The store read cap with a history far bigger than any real one (slow under the sanitizers,
// hence not among the unit tests).
#include <gtest/gtest.h>

#include <fstream>

#include "core/storage/json_file.h"
#include "core/storage/stores.h"
#include "platform/files.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

const char* goodRecord = R"({"id":"11111111-2222-3333-4444-555555555555","kind":"backup",
  "connectionID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","title":"t","path":"/p",
  "startedAt":"2025-03-01T02:30:00Z","status":"succeeded","scheduled":false})";

// The read cap: a file over 1 GiB (sparse here) reads as damaged without being read, while a
// history of 200 MB, far above any real one, still reads.
TEST(StoreReadCap, StoresAreReadUpToACapFarAboveAnyRealStore) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir / "Quarn");
    fs::create_directories(dir / "Quarn");
    {
        std::ofstream out(QuarnPaths::history(), std::ios::binary);
        out << "[";
        const std::string message(1 << 20, 'm');
        std::string one = goodRecord;
        one.insert(one.size() - 1, ",\"message\":\"" + message + "\"");
        for (int i = 0; i < 200; ++i) out << (i ? "," : "") << one;
        out << "]";
    }
    EXPECT_GT(fs::file_size(QuarnPaths::history()), 200u << 20);
    EXPECT_EQ(Stores::history().load().size(), 200u);

    fs::resize_file(QuarnPaths::history(), storeReadLimit + 1);
    EXPECT_TRUE(Stores::history().load().empty());
    EXPECT_EQ(platform::readRegularFile(QuarnPaths::history(), storeReadLimit).outcome,
              platform::BoundedRead::Outcome::tooLarge);
}

}  // namespace
}  // namespace quarn
