// Windows in separate processes recording statements and saving snippets at the same time keep
// every one of each other's entries (read-merge-write under the stores' locks). Slow under a debug
// build (hundreds of whole-file rewrites), hence not a unit test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core/workspace/query_history.h"
#include "core/workspace/snippets.h"
#include "support/harness.h"

namespace quarn {
namespace {

const Date t0 = *parseISO8601("2025-03-01T02:30:00Z");

// Runs `work(p)` in two child processes at once; true when both ended well.
bool inTwoProcesses(const std::function<void(int)>& work) {
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        if (children[p] < 0) return false;
        if (children[p] == 0) {
            int status = 0;
            try {
                work(p);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
    }
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

TEST(WorkspaceStoreConcurrency, TwoProcessesRecordingLoseNoEntry) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir / "Quarn");
    constexpr int perProcess = 100;
    ASSERT_TRUE(inTwoProcesses([&](int p) {
        for (int i = 0; i < perProcess; ++i) {
            QueryHistoryEntry e{UUID::random(),
                                "SELECT " + std::to_string(p * 1000 + i),
                                UUID::random(),
                                "c",
                                "s",
                                t0 + std::chrono::seconds(i),
                                1,
                                std::nullopt,
                                std::nullopt,
                                std::nullopt};
            QueryHistory::record(e, {});  // a window that knows nothing of the other's entries
        }
    }));
    auto stored = QueryHistory::load();
    std::set<std::string> sqls;
    for (const auto& e : stored) sqls.insert(e.sql);
    EXPECT_EQ(sqls.size(), 2u * perProcess);
}

TEST(WorkspaceStoreConcurrency, TwoProcessesSavingSnippetsLoseNone) {
    test::TempDir dir;
    QuarnPaths::setRoot(dir / "Quarn");
    constexpr int perProcess = 60;
    ASSERT_TRUE(inTwoProcesses([&](int p) {
        std::vector<Snippet> mine;
        for (int i = 0; i < perProcess; ++i) {
            auto before = mine;
            mine.emplace_back(UUID::random(), "s" + std::to_string(p * 1000 + i), "SELECT 1", t0, "f");
            mine = QueryLibrary::saveSnippets(mine, before);
            QueryLibrary::saveFolders({"p" + std::to_string(p) + "/" + std::to_string(i)});
        }
    }));
    EXPECT_EQ(Snippet::store().load().size(), 2u * perProcess);
    EXPECT_EQ(Snippet::folderStore().load().size(), 2u * perProcess);
}

}  // namespace
}  // namespace quarn
