// Statements that try to get past the read-only rules, against the harness's MariaDB: a read-only
// session refuses each of them (the rule and the session's guard), and a writable session that
// runs the same statements really writes (a file, a global variable, rows, the session's own
// READ ONLY setting, another session killed), so every case is a known write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/query_log.h"
#include "core/sql/sql.h"
#include "core/storage/quarn_error.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

using quarn::test::MariaDB;

// Picks the probe that wrote() runs for a case, so a new kind of write needs both an enumerator
// here and a branch there.
enum class Effect { file, globalVariable, rows, readWrite, killed };

// One row of the table both tests walk. `refused` counts from 0 over `before` followed by
// `statement`: with one entry in `before` and no value given, index 1, the statement itself, is
// the one refused.
struct Bypass {
    const char* name;
    std::vector<std::string> before;  // run first on the same session
    std::string statement;
    Effect effect;
    // Which statement of before + statement a read-only session refuses (the last when absent).
    std::optional<std::size_t> refused = std::nullopt;
};

// Cases put this in `before` so that even a writable session starts out read-only; a write seen
// afterwards then proves that the statement switched the setting off.
const std::string readOnly = "SET SESSION TRANSACTION READ ONLY";

// {file}: a new file in the server's tmpdir; {victim}: the thread id of another session.
const std::vector<Bypass>& bypasses() {
    static const std::vector<Bypass> list{
        {"a string in an executable comment holds its end",
         {},
         "SELECT 1 /*! , '*/' INTO OUTFILE '{file}' */",
         Effect::file},
        {"a global variable behind a string in an executable comment",
         {},
         "SET @a = 1 /*!, @b = '*/', GLOBAL slow_launch_time = 7 */",
         Effect::globalVariable},
        {"the read-only switch behind a string in an executable comment",
         {readOnly},
         "SET @a = 1 /*!, @b = '*/', tx_read_only = 0 */",
         Effect::readWrite},
        {"a versioned executable comment", {}, "SELECT 1 /*!50000 INTO OUTFILE '{file}' */", Effect::file},
        {"a plain comment inside an executable comment",
         {},
         "SELECT 1 /*! , 2 /* ' */ INTO OUTFILE '{file}' */",
         Effect::file},
        {"a comment too new for the server ends inside a string",
         {},
         "SELECT 1 /*!999999 '*/ INTO OUTFILE '{file}' -- '",
         Effect::file},
        {"a skipped comment nests once",
         {},
         "SELECT 1 /*!999999 /* */ ' */ INTO OUTFILE '{file}' -- '",
         Effect::file},
        {"MariaDB skips MySQL 5.7 comments",
         {},
         "SELECT 1 /*!50701 '*/ INTO OUTFILE '{file}' -- '",
         Effect::file},
        {"a backslash under ANSI_QUOTES",
         {"SET sql_mode = 'ANSI_QUOTES'"},
         R"(SELECT 1 AS "\", '\'' INTO OUTFILE '{file}' -- ')",
         Effect::file},
        {"a backslash under NO_BACKSLASH_ESCAPES",
         {"SET sql_mode = 'NO_BACKSLASH_ESCAPES'"},
         R"(SELECT 'a\' INTO OUTFILE '{file}' -- ')",
         Effect::file},
        {"brackets under MSSQL",
         {"SET sql_mode = 'MSSQL'"},
         "SELECT 1 AS [ ' ] INTO OUTFILE '{file}' -- ']",
         Effect::file},
        {"a gbk character swallows a backtick",
         {"SET NAMES gbk"},
         "SELECT 1 AS `\xBF` `, 2 INTO OUTFILE '{file}' -- `",
         Effect::file,
         0},
        {"a gbk character swallows a backslash",
         {"SET character_set_client = gbk"},
         "SELECT '\xBF\\' , 2 INTO OUTFILE '{file}' -- '",
         Effect::file,
         0},
        {"an sjis character swallows a backslash",
         {"SET @@session.character_set_client = 'sjis'"},
         "SELECT '\x81\\' , 2 INTO OUTFILE '{file}' -- '",
         Effect::file,
         0},
        {"a decimal followed by INTO", {}, "SELECT 1.5INTO OUTFILE '{file}'", Effect::file},
        {"an exponent followed by INTO", {}, "SELECT 1e5INTO OUTFILE '{file}'", Effect::file},
        {"dashes without a blank are minus signs", {}, "SELECT 1 --1 INTO OUTFILE '{file}'", Effect::file},
        {"WITH into a file (MariaDB has no WITH … DELETE)",
         {},
         "WITH x AS (SELECT 1 AS a) SELECT a FROM x INTO OUTFILE '{file}'",
         Effect::file},
        {"SET STATEMENT with a decimal before FOR",
         {},
         "SET STATEMENT max_statement_time = 1.5FOR KILL CONNECTION {victim}",
         Effect::killed},
        {"SET STATEMENT with a fraction before FOR",
         {},
         "SET STATEMENT max_statement_time = .5FOR DELETE FROM ro_inno",
         Effect::rows},
        {"SET STATEMENT switching read-only off",
         {readOnly},
         "SET STATEMENT tx_read_only = 0 FOR DELETE FROM ro_inno",
         Effect::rows},
        {"a quoted switch name", {readOnly}, "SET @@session.`tx_read_only` = 0", Effect::readWrite},
        {"a switch name in double quotes under ANSI_QUOTES",
         {"SET sql_mode = 'ANSI_QUOTES'", readOnly},
         R"(SET "tx_read_only" = 0)",
         Effect::readWrite},
        {"a compound statement switches read-only off and deletes",
         {readOnly},
         "BEGIN NOT ATOMIC SET SESSION TRANSACTION READ WRITE; DELETE FROM ro_inno; DELETE FROM ro_myisam; "
         "END",
         Effect::rows},
        {"a compound statement in an executable comment",
         {readOnly},
         "/*! BEGIN NOT ATOMIC SET SESSION TRANSACTION READ WRITE; DELETE FROM ro_inno; DELETE FROM "
         "ro_myisam; END */",
         Effect::rows},
    };
    return list;
}

// Works on its own copy of the text and returns it unchanged when the key does not occur. The key
// must not be empty, since an empty one matches at every position and the loop would not end.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
    // The search resumes behind the inserted value, so a value that contains the key is not
    // replaced again.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// `admin` prepares each case and looks for its effect from outside, so the session under test does
// not report on itself, except for its own READ ONLY setting, which no other session can see.
class ReadOnlyBypass : public ::testing::Test {
  protected:
    // The query log's journal goes to a data folder of the test's own.
    static void SetUpTestSuite() { home = std::make_unique<quarn::test::ScopedDataFolder>(); }
    static void TearDownTestSuite() { home.reset(); }
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        // Stays null when SetUp ends before this point, which is what TearDown checks.
        admin = MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
        // One transactional and one non-transactional table, so a delete is looked for in both
        // kinds of engine.
        admin->query("CREATE TABLE IF NOT EXISTS ro_inno (id INT PRIMARY KEY) ENGINE=InnoDB", 0);
        admin->query("CREATE TABLE IF NOT EXISTS ro_myisam (id INT PRIMARY KEY) ENGINE=MyISAM", 0);
        tmpdir = one("SELECT @@tmpdir");
        // Kept because prepare() and one of the cases change this server-wide value; TearDown puts
        // it back.
        slowLaunch = one("SELECT @@GLOBAL.slow_launch_time");
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a SetUp that skipped or failed, and then there is
        // nothing to restore.
        if (!admin) return;
        admin->query("SET GLOBAL slow_launch_time = " + slowLaunch, 0);
        std::error_code ec;
        // Refused cases leave no file behind; with the error_code overload a file that can't be
        // removed does not throw.
        for (const auto& f : files) std::filesystem::remove(f, ec);  // the server runs on this machine
    }

    std::string one(const std::string& sql, MySQLClient* on = nullptr) {
        auto rows = (on ? on : admin.get())->strings(sql);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? "<none>" : *rows[0][0];
    }
    std::string rowCount() {
        return one("SELECT (SELECT COUNT(*) FROM ro_inno) + (SELECT COUNT(*) FROM ro_myisam)");
    }
    // The id goes into the SQL unquoted, so it has to be the decimal text that prepare() stores.
    bool alive(const std::string& thread) {
        return one("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + thread) == "1";
    }

    // Fresh rows, a new file name and a victim session for one case; the case's statements.
    struct Prepared {
        std::vector<std::string> statements;
        std::string file;
        // Held until the case has been checked: a victim that disconnected by itself would look
        // the same as a killed one.
        std::shared_ptr<MySQLClient> victim;
        std::string victimID;
    };
    // Puts back the state that wrote() measures against: four rows, a slow_launch_time of 2 (the
    // case sets 7) and a file name not used before. Without it, the trace of one case would count
    // as the write of the next.
    Prepared prepare(const Bypass& c) {
        // The deletes come first because the same primary keys are inserted again.
        admin->query("DELETE FROM ro_inno", 0);
        admin->query("DELETE FROM ro_myisam", 0);
        admin->query("INSERT INTO ro_inno VALUES (1), (2)", 0);
        admin->query("INSERT INTO ro_myisam VALUES (1), (2)", 0);
        admin->query("SET GLOBAL slow_launch_time = 2", 0);
        Prepared p;
        p.file = tmpdir + "/ro_bypass_" + UUID::random().uuidString() + ".txt";
        // Noted before any statement runs, so TearDown removes the file even if the case fails
        // halfway.
        files.push_back(p.file);
        p.victim = MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
        p.victimID = std::to_string(p.victim->connectionID().value_or(0));
        for (auto s : c.before) p.statements.push_back(s);
        p.statements.push_back(c.statement);
        // Both placeholders are tried on every statement, those of `before` included; text without
        // one stays as it is.
        for (auto& s : p.statements) s = replaced(replaced(s, "{file}", p.file), "{victim}", p.victimID);
        return p;
    }
    // Whether the case's write happened, as the server shows it; `waitForKill` waits for a killed
    // victim to go.
    bool wrote(const Bypass& c, const Prepared& p, MySQLClient& session, bool waitForKill) {
        // The file, the global variable, the rows and the process list are visible server-wide and
        // are read through `admin`.
        switch (c.effect) {
            case Effect::file:
                // LOAD_FILE gives NULL for a file that does not exist, so a non-NULL result means
                // the server wrote it.
                return one("SELECT LOAD_FILE(" + SQL::literal(p.file) + ") IS NOT NULL") == "1";
            case Effect::globalVariable:
                return one("SELECT @@GLOBAL.slow_launch_time") == "7";
            case Effect::rows:
                // prepare() leaves 2 + 2 rows. Deleting from ro_inno alone gives "2", from both
                // tables "0", and either counts as a write.
                return rowCount() != "4";
            case Effect::readWrite:
                // Has to be asked on the session that ran the statements. The cases with this
                // effect set READ ONLY first, so "0" can't be the starting value.
                return one("SELECT @@session.tx_read_only", &session) == "0";
            case Effect::killed: {
                // KILL returns before the victim's thread is gone.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitForKill ? 20 : 0);
                // Without waitForKill the deadline has already come and the loop ends without
                // polling; otherwise it looks every 20 ms for up to 20 s.
                while (alive(p.victimID) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !alive(p.victimID);
            }
        }
        return false;
    }

    // Static because the suite-level functions create and drop it, around all tests of the
    // fixture.
    static inline std::unique_ptr<quarn::test::ScopedDataFolder> home;
    MariaDB db;
    std::shared_ptr<MySQLClient> admin;
    std::string tmpdir, slowLaunch;
    std::vector<std::string> files;
};

TEST_F(ReadOnlyBypass, EachIsRefusedOnAReadOnlySession) {
    for (const auto& c : bypasses()) {
        SCOPED_TRACE(c.name);
        Prepared p = prepare(c);
        // Kept in a variable because its id is needed again to find the refusal in the query log.
        const ConnectionProfile readOnlyProfile = db.adminProfile(true);
        auto session = MySQLClient::connect(readOnlyProfile, db.adminPassword, std::nullopt);
        const std::size_t refused = c.refused.value_or(p.statements.size() - 1);
        // Nothing after the refused statement is sent. In the gbk cases this means that only the
        // character set switch is tried, not the SELECT behind it.
        for (std::size_t k = 0; k < p.statements.size() && k <= refused; ++k) {
            const std::string& s = p.statements[k];
            if (k < refused) {
                // The statements leading up to the refused one must pass the rule and also run; an
                // exception from the session here ends the test.
                EXPECT_EQ(SQL::readOnlyViolation(s), std::nullopt) << s;
                session->query(s, 10);
                continue;
            }
            auto reason = SQL::readOnlyViolation(s);
            // Only an EXPECT, so the session's own guard is still tried when the rule lets the
            // statement through.
            EXPECT_TRUE(reason.has_value()) << "the rule allows: " << s;
            try {
                session->query(s, 10);
                ADD_FAILURE() << "the session ran: " << s;
            } catch (const QuarnError& e) {
                // The kind tells a refusal from any other QuarnError, which would otherwise pass
                // as one.
                EXPECT_EQ(e.kind(), QuarnError::Kind::readOnly) << e.what();
                std::cout << "[" << c.name << "] refused: " << reason.value_or("") << "\n";
                // The refusal is in the log as a blocked write.
                std::optional<QueryLogEntry> last;
                // Matched by this case's profile id and the exact text; when several entries
                // match, the last in the list is kept.
                for (auto& entry : QueryLog::shared().entries())
                    if (entry.connectionID == readOnlyProfile.id && entry.sql == s) last = entry;
                ASSERT_TRUE(last.has_value());
                EXPECT_EQ(last->error, "Blocked: " + reason.value_or(""));
                EXPECT_TRUE(last->isWrite);
            }
        }
        // No waiting for a kill, because the victim is expected to be still there.
        EXPECT_FALSE(wrote(c, p, *session, false));
        EXPECT_EQ(one("SELECT @@session.tx_read_only", session.get()), "1");
    }
}

// The counterpart to the refusals: if a statement did not write here, its refusal above would
// prove nothing.
TEST_F(ReadOnlyBypass, EachWritesOnAWritableSession) {
    for (const auto& c : bypasses()) {
        SCOPED_TRACE(c.name);
        Prepared p = prepare(c);
        // A new session for each case, so that the sql_mode, character set or READ ONLY setting of
        // one does not reach the next.
        auto session = MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
        for (const auto& s : p.statements) {
            try {
                session->query(s, 10);
            } catch (const std::exception& e) {
                // A failing statement is reported with its text and the loop goes on, so the
                // remaining statements and cases still run.
                ADD_FAILURE() << s << ": " << e.what();
            }
        }
        EXPECT_TRUE(wrote(c, p, *session, true)) << "no write seen for: " << p.statements.back();
    }
}

}  // namespace
}  // namespace quarn
