// Writers of the run history in separate processes take turns through the store's lock file, so
// none of their records is lost. Slow under a debug build (800 whole-file rewrites), hence not a unit test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "core/storage/stores.h"
#include "support/harness.h"
#include "support/records.h"

namespace quarn {
namespace {

const Date t0 = *parseISO8601("2025-03-01T02:30:00Z");

RunRecord record(Date startedAt, std::string title) {
    return test::runRecord(std::move(title), "/backups/x", startedAt,
                           *UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
}

TEST(StoreConcurrency, WritersInSeparateProcessesLoseNothing) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir / "Quarn");
    constexpr int perProcess = 200;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            int status = 0;
            try {
                for (int i = 0; i < perProcess; ++i)
                    Stores::upsertHistory(record(t0 + std::chrono::seconds(i), "p" + std::to_string(p)));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = Stores::history().load();
    EXPECT_EQ(all.size(), 2u * perProcess);
    std::set<UUID> ids;
    for (const auto& r : all) ids.insert(r.id);
    EXPECT_EQ(ids.size(), 2u * perProcess);
}

}  // namespace
}  // namespace quarn
