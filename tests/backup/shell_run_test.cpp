/*
 * Checks how output of a MySQL Shell run becomes a result, and how the shell is called. The
 * collector tests push chunks of text through collect(), which gathers the markers, error lines,
 * progress phases and log into one value for comparison. The argument test compares the full
 * command line, where order counts. The fixture tests start real child processes: a small script
 * is written to a temporary folder and named in QUARN_MYSQLSH, which has to happen before run()
 * looks for the shell.
 */
#include "core/backup/shell_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/backup/mysql_shell.h"
#include "core/model/connection.h"
#include "core/storage/quarn_error.h"
#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

using Lines = std::vector<std::string>;

// Holds copies of what the collector reported, so they can be compared after the collector and its
// log descriptor are gone.
struct Collected {
    bool sawOK;
    std::optional<std::string> explicitError;
    Lines errorLines;
    std::vector<std::string> phases;  // phase of every progress callback
    std::string log;
};

// Drives one collector through a whole run. The getters are read after flush(), so that a last
// line without a line end is counted too.
Collected collect(const std::vector<std::string>& chunks) {
    test::TempDir dir;
    const auto logPath = dir / "run.log";
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Collected c;
    {
        // The callback writes into c by reference, so c is declared outside this block and
        // outlives the collector. The block ends the collector before the descriptor is closed and
        // the log is read back.
        LineCollector lc(fd, [&](const ShellProgress& p) { c.phases.push_back(p.phase); });
        for (const auto& ch : chunks) lc.feed(ch);
        lc.flush();
        c.sawOK = lc.sawOK();
        c.explicitError = lc.explicitError();
        c.errorLines = lc.lastErrorLines();
    }
    ::close(fd);
    // A log that can't be read yields a text that matches no test input, so the comparison fails
    // instead of taking it for an empty log.
    c.log = platform::readFile(logPath).value_or("<unreadable>");
    return c;
}

TEST(LineCollector, Rules) {
    struct Case {
        const char* name;
        // Chunk borders stand for the places where reads happen to stop. "QUARN_RES" and "ULT_OK"
        // must be joined before the search for markers.
        std::vector<std::string> chunks;
        bool sawOK;
        // Empty means that no error marker counted. The stored text is trimmed: "  \t Fatal error
        // during dump \t" becomes "Fatal error during dump".
        std::optional<std::string> explicitError;
        // Oldest first, at most five: of seven lines the first two drop out and 3 to 7 remain.
        // "ERROR" counts anywhere in a line, "Error" just at its very start, and that is judged
        // before trimming. So "  Error two" is dropped, while "\tERROR: tabbed\t" is kept as
        // "ERROR: tabbed".
        Lines errorLines;
        // One entry per reported change, not per line. "Writing DDL" and "Writing schema metadata"
        // give the same status and so one entry; the 10% and 20% redraws differ in their figures
        // and give two entries with the same phase.
        std::vector<std::string> phases;
    } cases[] = {
        {"OK marker", {"Writing DDL\nQUARN_RESULT_OK\n"}, true, {}, {}, {"Writing schema"}},
        {"both markers on one line only set OK", {"QUARN_ERROR x QUARN_RESULT_OK\n"}, true, {}, {}, {}},
        {"error marker trimmed, not kept, not parsed",
         {"QUARN_ERROR  \t Fatal error during dump \t\n"},
         false,
         "Fatal error during dump",
         {},
         {}},
        {"a later error marker replaces an earlier one",
         {"QUARN_ERROR one\nx QUARN_ERROR two\n"},
         false,
         "two",
         {},
         {}},
        {"marker split across chunks", {"QUARN_RES", "ULT_OK"}, true, {}, {}, {}},
        {"seven ERROR lines keep the last five",
         {"ERROR 1\nERROR 2\nERROR 3\nERROR 4\nERROR 5\nERROR 6\nERROR 7\n"},
         false,
         {},
         {"ERROR 3", "ERROR 4", "ERROR 5", "ERROR 6", "ERROR 7"},
         {}},
        {"Error at the start counts, after blanks it does not",
         {"Error one\n  Error two\nsome ERROR inside\n\tERROR: tabbed\t\n"},
         false,
         {},
         {"Error one", "some ERROR inside", "ERROR: tabbed"},
         {}},
        {"CR and CRLF cut lines",
         {"Acquiring global read lock\r\nGathering information\rERROR: x\r\n"},
         false,
         {},
         {"ERROR: x"},
         {"Locking for a consistent snapshot", "Gathering information"}},
        {"last line without a terminator",
         {"Starting data dump\nERROR: tail"},
         false,
         {},
         {"ERROR: tail"},
         {"Dumping data"}},
        {"progress redraws each report a change",
         {"\r1 thds dumping - 10% (1 rows / ~9 rows)\r1 thds dumping - 20% (2 rows / ~9 rows)\n"},
         false,
         {},
         {},
         {"Dumping data", "Dumping data"}},
        {"the same status twice reports once",
         {"Writing DDL\nWriting schema metadata\n"},
         false,
         {},
         {},
         {"Writing schema"}},
        {"invalid UTF-8 is replaced",
         {std::string("ERROR: bad \xff\xfe!\n")},
         false,
         {},
         {"ERROR: bad \xEF\xBF\xBD\xEF\xBF\xBD!"},
         {}},
    };
    for (const auto& c : cases) {
        auto got = collect(c.chunks);
        // The joined input is the expected log. Carriage returns, markers and invalid UTF-8 stay
        // in it unchanged, although the collected lines are cut, trimmed and repaired.
        std::string all;
        for (const auto& ch : c.chunks) all += ch;
        EXPECT_EQ(got.sawOK, c.sawOK) << c.name;
        EXPECT_EQ(got.explicitError, c.explicitError) << c.name;
        EXPECT_EQ(got.errorLines, c.errorLines) << c.name;
        EXPECT_EQ(got.phases, c.phases) << c.name;
        EXPECT_EQ(got.log, all) << c.name << ": the log holds every byte as received";
    }
}

// With one byte per feed() call, the markers, the ERROR prefix and the CR LF pair are all split.
// The result must be what the text would give in one piece.
TEST(LineCollector, SplitsEveryByte) {
    const std::string text =
        "Starting data dump\r\nERROR: [Worker001]: MySQL Error 2013\nQUARN_ERROR Fatal error\n";
    std::vector<std::string> chunks;
    // The count comes first here: this builds a string of one character.
    for (char ch : text) chunks.emplace_back(1, ch);
    auto got = collect(chunks);
    // The collector keeps the "ERROR: [Worker001]: " prefix. It is gone only in the message that
    // ShellRun reports, as OutcomeRules shows.
    EXPECT_EQ(got.errorLines, Lines{"ERROR: [Worker001]: MySQL Error 2013"});
    EXPECT_EQ(got.explicitError, "Fatal error");
    EXPECT_EQ(got.phases, std::vector<std::string>{"Dumping data"});
    EXPECT_EQ(got.log, text);
}

TEST(LineCollector, OverlongLineIsCut) {
    // Neither a log descriptor (-1) nor a progress callback is given; the collector has to work
    // without both.
    LineCollector lc(-1, nullptr);
    const std::string piece(1 << 20, 'x');
    // Twenty pieces of 1 MiB without a line end: the collector must not wait for one while its
    // buffer grows.
    for (int i = 0; i < 20; ++i) lc.feed(piece);
    lc.feed(" ERROR\n");
    lc.flush();
    // The 20 MB line was handled in pieces of at most maxLine; its ERROR-bearing tail is kept.
    auto lines = lc.lastErrorLines();
    // The earlier pieces hold nothing but "x" and so are no error lines, which leaves the tail
    // alone.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), LineCollector::maxLine);
    EXPECT_TRUE(lines[0].ends_with("x ERROR"));
}

TEST(ShellRun, Arguments) {
    using TLS = ConnectionProfile::TLSMode;
    auto profile = [](TLS tls, bool sshEnabled, std::string sshHost) {
        ConnectionProfile p;
        // The blank and the "@" must be escaped in the URI, as %20 and %40. A bare "@" would be
        // read as the end of the user part.
        p.user = "back up@ops";
        p.tls = tls;
        // VERIFY_IDENTITY turns into VERIFY_CA when SSH is enabled and its host is not empty. The
        // rows that meet just one of these conditions keep VERIFY_IDENTITY.
        p.ssh.enabled = sshEnabled;
        p.ssh.host = std::move(sshHost);
        return p;
    };
    const std::vector<std::string> head = {"--uri",
                                           "mysql://back%20up%40ops@db.example:3307",
                                           "--js",
                                           "--quiet-start=2",
                                           "--save-passwords=never",
                                           "--log-level=4"};
    struct Case {
        const char* name;
        ConnectionProfile profile;
        // Tells whether there is a password, not what it is: true asks the shell to read it from
        // standard input, false gives --no-password. The password itself never becomes an
        // argument.
        bool password;
        std::vector<std::string> tail;
    } cases[] = {
        {"disabled",
         profile(TLS::disabled, false, ""),
         true,
         {"--ssl-mode=DISABLED", "--passwords-from-stdin"}},
        {"preferred without password",
         profile(TLS::preferred, false, ""),
         false,
         {"--ssl-mode=PREFERRED", "--no-password"}},
        {"verify identity",
         profile(TLS::verifyIdentity, false, ""),
         true,
         {"--ssl-mode=VERIFY_IDENTITY", "--passwords-from-stdin"}},
        {"verify through SSH checks the chain only",
         profile(TLS::verifyIdentity, true, "bastion"),
         true,
         {"--ssl-mode=VERIFY_CA", "--passwords-from-stdin"}},
        {"SSH enabled without a host",
         profile(TLS::verifyIdentity, true, ""),
         true,
         {"--ssl-mode=VERIFY_IDENTITY", "--passwords-from-stdin"}},
        {"SSH host but disabled",
         profile(TLS::verifyIdentity, false, "bastion"),
         false,
         {"--ssl-mode=VERIFY_IDENTITY", "--no-password"}},
    };
    for (const auto& c : cases) {
        auto expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // The script path closes the list, after the TLS and password options.
        expected.insert(expected.end(), {"--file", "/data/scripts/A.js"});
        EXPECT_EQ(ShellRun::arguments(c.profile, "db.example", 3307, c.password, "/data/scripts/A.js"),
                  expected)
            << c.name;
    }
    // An IPv6 address needs brackets in the URI, or its colons couldn't be told from the one
    // before the port. Index 1 is the value that follows "--uri".
    auto v6 = ShellRun::arguments(profile(TLS::preferred, false, ""), "::1", 3306, false, "/s.js");
    EXPECT_EQ(v6[1], "mysql://back%20up%40ops@[::1]:3306");
}

// Runs with a small shell script standing in for MySQL Shell; no server is involved.
class ShellRunScriptTest : public ::testing::Test {
  protected:
    // Both the root and the configuration folder point into the temporary folder, so a run doesn't
    // use the user's own files.
    void SetUp() override {
        QuarnPaths::setRoot(dir_ / "home");
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
    }
    void TearDown() override { env_.restore(); }
    // Makes the body an executable script and names it as the shell. Call it before run(); a
    // further call replaces the script of the one before.
    void fakeShell(const std::string& body) {
        const auto p = dir_ / "mysqlsh";
        platform::writeFileAtomically(p, "#!/bin/sh\n" + body, 0755);
        env_.set("QUARN_MYSQLSH", p.string());
    }
    // If the folder can't be read, is_empty() returns false and this returns true, so a check for
    // "no scripts left" fails instead of passing unnoticed.
    bool scriptsLeft() const {
        std::error_code ec;
        return !std::filesystem::is_empty(QuarnPaths::scripts(), ec);
    }
    // Declared before env_ and so destroyed after it, because the variables hold paths inside this
    // folder.
    test::TempDir dir_;
    test::ScopedEnvs env_;
    ConnectionProfile profile_;
};

TEST_F(ShellRunScriptTest, PasswordToAChildThatClosedItsInput) {
    // The child closes standard input before the password arrives: the write fails with EPIPE,
    // which must neither kill us nor change the outcome.
    fakeShell("exec 0<&-\nsleep 0.3\necho 'Error: gone'\nexit 3\n");
    ShellRun runner;
    // 256 KiB is more than a pipe holds by default on Linux (64 KiB), so the write can't finish
    // before the child closes its end.
    auto r = runner.run("x", profile_, std::string(256 * 1024, 'p'), "epipe", {}, nullptr);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, 3);
    // Without an error marker, the message comes from the collected error line, and "Error: "
    // stays in it.
    EXPECT_EQ(r.errorMessage, "Error: gone");
    EXPECT_EQ(platform::readFile(r.logURL), "Error: gone\n");
    // The script file made for the run must go after a failed run as well.
    EXPECT_FALSE(scriptsLeft());
}

TEST_F(ShellRunScriptTest, OutcomeRules) {
    struct Case {
        const char* name;
        std::string body;
        // Success takes both the marker and status 0; the second and third rows each have one of
        // them and fail.
        bool succeeded;
        // For a child ended by a signal this is the signal number: TERM gives 15.
        int exitCode;
        // A failed run may have no message, when neither an error marker nor an error line was
        // printed. The marker wins over error lines, here "Access denied" over "ERROR: x".
        std::optional<std::string> message;
    } cases[] = {
        {"marker and status 0", "echo QUARN_RESULT_OK\n", true, 0, std::nullopt},
        {"status 0 without the marker", "echo done\n", false, 0, std::nullopt},
        {"marker but a failure status", "echo QUARN_RESULT_OK\nexit 2\n", false, 2, std::nullopt},
        {"explicit error over lines", "echo 'ERROR: x' >&2\necho 'QUARN_ERROR  Access denied '\nexit 1\n",
         false, 1, "Access denied"},
        {"output without a final terminator",
         "printf 'ERROR: [Worker001]: MySQL Error 1 (x): boom'\nexit 1\n", false, 1,
         "MySQL Error 1 (x): boom"},
        {"killed by a signal", "kill -TERM $$\n", false, 15, std::nullopt},
    };
    for (const auto& c : cases) {
        fakeShell(c.body);
        ShellRun runner;
        auto r = runner.run("x", profile_, std::nullopt, "rules", {}, nullptr);
        EXPECT_EQ(r.succeeded, c.succeeded) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.errorMessage, c.message) << c.name;
    }
}

TEST_F(ShellRunScriptTest, LocatorErrorsComeFirst) {
    env_.set("QUARN_MYSQLSH", (dir_ / "missing").string());
    bool standardPathsEmpty = true;
    // One existing candidate makes this false for good. The locator could then fall back to a real
    // shell in spite of the bad variable, and the expected error wouldn't come, so the test is
    // skipped.
    for (const auto& c : MySQLShell::candidates()) standardPathsEmpty &= !std::filesystem::exists(c);
    if (!standardPathsEmpty) GTEST_SKIP() << "a MySQL Shell is installed at a standard path";
    ShellRun runner;
    try {
        runner.run("x", profile_, std::nullopt, "none", {}, nullptr);
        ADD_FAILURE() << "expected shellNotFound";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::shellNotFound);
    }
    // The log would be named after the label given to run(). The shell has to be found before that
    // file is created.
    EXPECT_FALSE(std::filesystem::exists(QuarnPaths::logs() / "none.log")) << "nothing is written";
}

}  // namespace
}  // namespace quarn
