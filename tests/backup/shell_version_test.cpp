#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "core/backup/mysql_shell.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kStandIn = test::sourceDir() / "tests/support/mysqlsh/mysqlsh";
const std::string kVersion =
    "mysqlsh   Ver 8.4.3 for Linux on x86_64 - for MySQL 8.4.3 (MySQL Community Server (GPL))";

// The child inherits this variable, so the object must exist before versionOf() is called.
struct FailMode : test::ScopedEnv {
    explicit FailMode(const char* modes) : ScopedEnv("QUARN_STANDIN_FAIL", modes) {}
};

fs::path script(const fs::path& p, const std::string& text) {
    // The unnamed stream closes the file at the end of this statement. Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST(ShellVersion, ReadsTheReport) { EXPECT_EQ(MySQLShell::versionOf(kStandIn, 20s), kVersion); }

TEST(ShellVersion, OutputLargerThanThePipe) {
    FailMode mode("version-flood");
    auto v = MySQLShell::versionOf(kStandIn, 20s);
    ASSERT_TRUE(v);
    // 1 MiB doesn't fit into a pipe, so the output must be read while the child runs; waiting for
    // its exit first would block both.
    EXPECT_EQ(v->size(), 1024u * 1024u + kVersion.size());
    EXPECT_TRUE(v->ends_with(kVersion));
}

TEST(ShellVersion, TimeLimit) {
    FailMode mode("version-hang");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MySQLShell::versionOf(kStandIn, 1s), std::nullopt);
    // The wide margin over the 1 s limit allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ShellVersion, OddOutputs) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> expected;
    } cases[] = {
        {"standard error counts, status ignored", "#!/bin/sh\necho ' 1.2.3 ' >&2\nexit 3\n", "1.2.3"},
        {"invalid UTF-8 is empty text", "#!/bin/sh\nprintf 'a\\377\\n'\n", ""},
        {"no output", "#!/bin/sh\n", ""},
        // No-break space, ideographic space, line and paragraph separators, NEL, CR LF.
        {"Unicode white space and line breaks are trimmed",
         "#!/bin/sh\nprintf '\\302\\240\\343\\200\\200 "
         "8.4.3\\342\\200\\250\\342\\200\\251\\302\\205\\r\\n'\n",
         "8.4.3"},
        {"inner white space stays", "#!/bin/sh\nprintf '\\342\\200\\2038 . 4\\342\\200\\203\\n'\n", "8 . 4"},
        {"only white space", "#!/bin/sh\nprintf '\\342\\200\\250 \\t\\n'\n", ""},
    };
    for (const auto& c : cases) {
        auto p = script(dir / "sh", c.body);
        EXPECT_EQ(MySQLShell::versionOf(p, 20s), c.expected) << c.name;
    }
    EXPECT_EQ(MySQLShell::versionOf(dir / "missing", 20s), std::nullopt);
}

}  // namespace
}  // namespace quarn
