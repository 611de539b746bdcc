// Restores, replacement after a safety backup, resumed loads, the binary-log retry, imports and the
// restore checks against the harness's MariaDB through the stand-in MySQL Shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "backup/s3_fixture.h"
#include "core/backup/backup_engine.h"
#include "core/backup/dump_metadata.h"
#include "core/backup/import_engine.h"
#include "core/backup/mysql_shell.h"
#include "core/backup/restore_engine.h"
#include "core/backup/restore_preflight.h"
#include "core/backup/s3_client.h"
#include "core/backup/shell_run.h"
#include "core/mysql/mysql_client.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "core/storage/stores.h"
#include "platform/files.h"
#include "support/backup_fixture.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<QueryResult::Cells>;

// Drives the restore engine, the import engine and the restore checks against a live server and
// judges them by the rows, schemas, log files and run records they leave. SetUp makes a source
// schema for each test; dumpSource backs it up, restore loads a dump while its callbacks collect
// phases and start records, and contents or rows reads the result back. TearDown works off
// undoAfter and dropAfter, so a test that registers its statements and names there first leaves a
// shared server tidy even when an assertion ends it early.
class RestoreTest : public ::testing::Test {
  protected:
    // Put into many statements without backticks, so it has to stay a plain identifier. One test
    // spells the same name in capitals as a literal, and the two must change together.
    static constexpr const char* source = "quarn_restore_src";

    void SetUp() override {
        // A skip here leaves the fixture null and the lists empty. GoogleTest still calls
        // TearDown, which copes with both.
        if (!test::env("QUARN_TEST_MYSQL_PORT")) GTEST_SKIP() << "test service not running (MariaDB)";
        // The text added below passes through C++ and then SQL escaping. Under the default
        // sql_mode the server stores: it's, a space, one backslash, a space, tab, a real tab
        // character, here.
        fixture = std::make_unique<test::BackupFixture>(source);
        // The fixture's schema gets a view, a NULL and a text that needs escaping.
        ASSERT_TRUE(test::adminSQL(
            std::string("USE ") + source +
            "; CREATE OR REPLACE VIEW named AS SELECT id, name FROM items WHERE name IS NOT NULL;"
            " INSERT INTO items VALUES (4, NULL), (5, 'it''s \\\\ tab\\there');"));
    }
    // Names are dropped in backticks, which also covers the schema with a quote and a backslash in
    // its name. freshSchema may list a name twice, and IF EXISTS lets the second drop pass.
    void TearDown() override {
        for (const auto& sql : undoAfter) test::adminSQL(sql);
        for (const auto& s : dropAfter) test::adminSQL("DROP DATABASE IF EXISTS `" + s + "`");
        for (const auto& id : passwords) Keychain::deletePassword(id);
        fixture.reset();
    }

    // A fresh, complete dump of the fixture's schema.
    std::string dumpSource() {
        // A fatal assertion needs a function that returns void, so a failed backup is only
        // reported here and the caller still receives the record's path.
        ShellRun runner;
        const auto record = BackupEngine::run(fixture->job(), fixture->profile(), false, runner, {});
        EXPECT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
        return record.path;
    }

    // The two empty optionals in the call stand where the bucket test passes its cloud target and
    // object key. Phases and start records pile up over all calls in one test, so whoever checks a
    // later run for a missing phase has to clear the list first.
    RunRecord restore(const std::string& dump, const RestoreOptions& options, ShellRun& runner,
                      std::optional<ConnectionProfile> profile = std::nullopt) {
        return RestoreEngine::run(
            dump, profile.value_or(fixture->profile()), options, runner, std::nullopt, std::nullopt,
            [&](const ShellProgress& p) {
                // sawPhase takes the same lock, so the callback may run on a thread other than the
                // test's. Progress without a phase text is dropped.
                std::lock_guard g(m);
                if (!p.phase.empty()) phases.push_back(p.phase);
            },
            [&](const RunRecord& r) {
                std::lock_guard g(m);
                starts.push_back(r);
            });
    }
    RunRecord restore(const std::string& dump, const RestoreOptions& options) {
        ShellRun runner;
        return restore(dump, options, runner);
    }

    // Opens a connection for each query, so no transaction snapshot or session setting is carried
    // from one look at the server to the next. NULL comes back as an empty optional.
    Rows rows(const std::string& sql) {
        auto c = MySQLClient::connect(fixture->profile(), std::nullopt, std::nullopt);
        auto out = c->strings(sql);
        c->close();
        return out;
    }
    // The order by id makes two schemas compare equal whenever they hold the same rows, in
    // whatever order these were loaded. Only items is read; the tests query notes and the view
    // themselves.
    Rows contents(const std::string& schema) {
        return rows("SELECT id, name FROM `" + schema + "`.items ORDER BY id");
    }
    // The name goes into a string literal as it is, so it must hold no quote or backslash.
    bool exists(const std::string& schema) {
        return !rows("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + schema + "'")
                    .empty();
    }
    // An account that may load into its own schemas (quarn_rbin*) but not switch off binary logging;
    // its password is removed with the fixture's.
    ConnectionProfile limitedProfile() {
        // In the grant the backslash makes the underscore literal while the percent sign stays a
        // wildcard: quarn_rbin_copy and quarn_rbin_seen are covered, quarn_restore_src is not.
        EXPECT_TRUE(
            test::adminSQL("CREATE USER IF NOT EXISTS 'quarn_restorer'@'%' IDENTIFIED BY 'restorer-pw'; "
                           "GRANT ALL ON `quarn\\_rbin%`.* TO 'quarn_restorer'@'%';"));
        ConnectionProfile p = fixture->profile();
        // The copied profile needs an id of its own, because passwords are kept by id and the next
        // step would otherwise replace the one of the fixture's profile.
        p.id = UUID::random();
        p.user = "quarn_restorer";
        try {
            Keychain::setPassword("restorer-pw", p.id);
        } catch (...) {
            // Without a Secret Service the secret still lives in the process's cache.
        }
        // Registered even when storing threw, since the cached secret has to go as well.
        passwords.push_back(p.id);
        return p;
    }
    // A schema name that is gone now and dropped after the test.
    std::string freshSchema(const std::string& name) {
        // Registered before the name is used, so a test that stops early still has it dropped. The
        // drop below has no backticks and takes plain names only.
        dropAfter.push_back(name);
        test::adminSQL("DROP DATABASE IF EXISTS " + name);
        return name;
    }
    // A load that stops half-way, leaving its progress behind.
    void loadHalfway(const std::string& dump, const RestoreOptions& options) {
        // The variable is reset when this helper returns, so the caller's next restore runs
        // without the failure. A failed assertion below leaves this helper, not the calling test.
        test::ScopedEnv failures("QUARN_STANDIN_FAIL", "load-fail");
        ASSERT_EQ(restore(dump, options).status, RunRecord::Status::failed);
    }
    // Compares whole phase texts, not beginnings, over everything collected since the test began
    // or last cleared the list.
    bool sawPhase(std::string_view phase) {
        std::lock_guard g(m);
        return std::find(phases.begin(), phases.end(), phase) != phases.end();
    }

    // Writes the server's general log to its table until the test ends; drops() then gives every
    // DROP DATABASE the server was sent since.
    void watchDrops() {
        // Both settings are global and outlive the connection, so their old values are read first
        // and the statement that puts them back is registered before anything changes. With 0 and
        // FILE saved, it sets general_log to 0 and then log_output to FILE.
        const auto saved = rows("SELECT @@GLOBAL.general_log, @@GLOBAL.log_output");
        ASSERT_EQ(saved.size(), 1u);
        undoAfter.push_back("SET GLOBAL general_log = " + saved[0][0].value_or("0") +
                            "; SET GLOBAL log_output = '" + saved[0][1].value_or("FILE") + "'");
        // The output is switched before the log is turned on, so that this test's entries go to
        // the table from the first one.
        ASSERT_TRUE(test::adminSQL("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1"));
        // Taken from the server's clock with microseconds, the same clock that stamps the log
        // entries, so a difference to the test machine's time can't hide a drop.
        logSince = rows("SELECT NOW(6)")[0][0].value_or("");
    }
    // Needs watchDrops first. It sees the drops of all clients, the test's own adminSQL calls
    // included, so a test must not drop a schema itself between the two. The query doesn't find
    // itself, as its text begins with SELECT.
    std::vector<std::string> drops() {
        std::vector<std::string> out;
        for (const auto& row :
             rows("SELECT argument FROM mysql.general_log WHERE event_time >= '" + logSince +
                  "' AND command_type = 'Query' AND argument LIKE 'DROP DATABASE%' ORDER BY event_time"))
            out.push_back(row[0].value_or(""));
        return out;
    }

    std::unique_ptr<test::BackupFixture> fixture;
    std::vector<std::string> dropAfter;
    std::vector<std::string> undoAfter;  // run first in TearDown
    // Server time set by watchDrops, as text ready to be put into the query of drops.
    std::string logSince;
    std::vector<UUID> passwords;
    // Guards phases and starts in the callbacks and in sawPhase. The tests touch both lists
    // directly only after a restore has returned.
    std::mutex m;
    std::vector<std::string> phases;
    // One record for each restore made through the helpers, as it was when the run was announced.
    std::vector<RunRecord> starts;
};

TEST_F(RestoreTest, IntoANewSchemaName) {
    const std::string dump = dumpSource();
    const std::string target = "quarn_restore_new";
    dropAfter.push_back(target);
    test::adminSQL("DROP DATABASE IF EXISTS " + target);

    RestoreOptions o;
    o.targetSchema = target;
    o.threads = 2;
    const auto record = restore(dump, o);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    EXPECT_FALSE(record.message);
    EXPECT_EQ(record.kind, RunRecord::Kind::restore);
    // The title joins the last part of the dump's path and the connection's name with an arrow.
    EXPECT_EQ(record.title, "Restore " + fs::path(dump).filename().string() + " \u2192 Harness");
    EXPECT_EQ(record.path, dump);
    EXPECT_EQ(record.bytes, DumpInspector::inspect(dump).dataBytes);
    // States outright that a count is present; a restore from a bucket has none.
    ASSERT_TRUE(record.bytes);
    EXPECT_EQ(contents(target), contents(source));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM " + target + ".notes"), (Rows{{"1"}}));
    // The view leaves out row 4, whose name is NULL. Equal results show that the view was loaded
    // along with the tables and can be queried in the new schema.
    EXPECT_EQ(rows("SELECT name FROM " + target + ".named ORDER BY id"),
              rows(std::string("SELECT name FROM ") + source + ".named ORDER BY id"));
    // The file is looked up with the dump, the profile and the options of the run, so the same
    // three values have to be passed here.
    EXPECT_FALSE(fs::exists(RestoreEngine::progressFile(dump, fixture->profile(), o)))
        << "removed after success";

    // The start callback ran once, with the record still marked as running; the outcome is in the
    // returned record.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].status, RunRecord::Status::running);
    const auto history = Stores::history().load();
    // Found by id, so other entries in the history don't matter. The stored record must then equal
    // the returned one in full, its final status included.
    const auto saved =
        std::find_if(history.begin(), history.end(), [&](const RunRecord& r) { return r.id == record.id; });
    ASSERT_NE(saved, history.end());
    EXPECT_EQ(*saved, record);
    EXPECT_TRUE(fs::exists(QuarnPaths::logs() / (record.id.uuidString() + ".log")));
}

TEST_F(RestoreTest, ReplacesExistingSchemasAfterASafetyBackup) {
    const std::string dump = dumpSource();
    const auto original = contents(source);
    // The server's copy has moved on since the dump: changed rows and a new table.
    ASSERT_TRUE(
        test::adminSQL(std::string("USE ") + source +
                       "; UPDATE items SET name = 'changed'; CREATE TABLE later (id INT PRIMARY KEY);"));
    const auto changed = contents(source);

    RestoreOptions o;
    // No target schema is set, so the schema to replace is the one the dump came from, and it
    // still exists.
    o.replaceExisting = true;
    o.safetyBackupFolder = (fixture->home() / "safety").string();
    const auto record = restore(dump, o);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    EXPECT_TRUE(sawPhase(RestoreEngine::safetyBackupPhase));
    EXPECT_TRUE(sawPhase(std::string("Dropping ") + source));

    // The note names the safety dump, which holds the data as it was before the replacement.
    ASSERT_TRUE(record.message);
    const std::string lead = "Previous data was backed up to ";
    ASSERT_TRUE(record.message->starts_with(lead)) << *record.message;
    // Cuts the path out of the sentence. With /h/s/x as the path the message has 55 characters;
    // taking off 31 for the lead and 18 for the ending leaves the 6 of the path.
    const std::string safety = record.message->substr(
        lead.size(), record.message->size() - lead.size() - std::string(" before replacing.").size());
    EXPECT_TRUE(fs::path(safety).string().starts_with(o.safetyBackupFolder));
    EXPECT_TRUE(fs::exists(fs::path(safety) / "@.done.json"));
    // The safety backup covers the schema about to be replaced and no other.
    EXPECT_EQ(DumpInspector::inspect(safety).schemas, (std::vector<std::string>{source}));

    // Afterwards the schema equals the dump: the rows of then, and no table made since.
    EXPECT_EQ(contents(source), original);
    EXPECT_NE(contents(source), changed);
    // The dump knows nothing of this table, so it is gone only if the whole schema was dropped;
    // loading over the old tables would have left it there.
    EXPECT_TRUE(rows(std::string("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = '") + source +
                     "' AND TABLE_NAME = 'later'")
                    .empty());

    // The safety dump restores the replaced state.
    const std::string back = "quarn_restore_back";
    dropAfter.push_back(back);
    RestoreOptions again;
    again.targetSchema = back;
    ASSERT_EQ(restore(safety, again).status, RunRecord::Status::succeeded);
    EXPECT_EQ(contents(back), changed);
}

TEST_F(RestoreTest, FromABucketIntoAnExistingTargetSchema) {
    const auto s3 = test::S3Service::fromEnv();
    if (!s3) GTEST_SKIP() << "test service not running (S3)";
    // A prefix of its own keeps this run's objects apart from those of other runs in the same
    // bucket.
    CloudTarget target = s3->target(test::uniquePrefix("restore"));
    try {
        Keychain::setCloudSecret(s3->secretKey, target.id);
    } catch (...) {
    }
    auto job = fixture->job();
    job.cloud = target;
    ShellRun dumpRunner;
    const auto dumped = BackupEngine::run(job, fixture->profile(), false, dumpRunner, {});
    ASSERT_EQ(dumped.status, RunRecord::Status::succeeded) << dumped.message.value_or("");
    const std::string key = dumped.path.substr(std::string("s3://").size() + target.bucket.size() + 1);

    // The target schema exists with other content; it is replaced after a safety backup.
    const std::string into = "quarn_restore_bucket";
    dropAfter.push_back(into);
    // The table stale is not in the dump, so its absence at the end proves a replacement instead
    // of a load into the old schema.
    ASSERT_TRUE(test::adminSQL("CREATE DATABASE IF NOT EXISTS " + into + "; CREATE TABLE IF NOT EXISTS " +
                               into + ".stale (id INT)"));
    RestoreOptions o;
    o.targetSchema = into;
    o.replaceExisting = true;
    o.safetyBackupFolder = (fixture->home() / "safety").string();
    ShellRun runner;
    // Calls the engine directly, because the restore helper has no place for a target and a key.
    // The callbacks are empty, so phases and starts stay untouched.
    const auto record = RestoreEngine::run(dumped.path, fixture->profile(), o, runner, target, key, {}, {});
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    EXPECT_FALSE(record.bytes) << "no byte count for a bucket dump";
    EXPECT_TRUE(record.message && record.message->starts_with("Previous data was backed up to "))
        << *record.message;
    EXPECT_EQ(contents(into), contents(source));
    EXPECT_TRUE(rows("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + into +
                     "' AND TABLE_NAME = 'stale'")
                    .empty());
    // The slash at the end keeps the prefix from covering names that merely begin with the same
    // characters.
    S3Client(target).deleteAll(target.prefix + "/");
}

TEST_F(RestoreTest, AFailedLoadAfterAReplacementStillSaysWhereTheSafetyBackupIs) {
    const std::string dump = dumpSource();
    RestoreOptions o;
    o.replaceExisting = true;
    o.safetyBackupFolder = (fixture->home() / "safety").string();
    // The variable is already set while the safety backup runs, yet this failure hits only the
    // load: the message checked below names a finished backup.
    test::ScopedEnv failures("QUARN_STANDIN_FAIL", "load-fail");
    const auto record = restore(dump, o);
    ASSERT_EQ(record.status, RunRecord::Status::failed);
    ASSERT_TRUE(record.message);
    EXPECT_TRUE(record.message->starts_with("Error while loading")) << *record.message;
    // The note follows the load error in the same message, hence the space in front. Only the
    // folder is compared, since the name of the dump inside it isn't known beforehand.
    const auto note = record.message->find(" Previous data was backed up to " + o.safetyBackupFolder);
    EXPECT_NE(note, std::string::npos) << *record.message;
    EXPECT_TRUE(record.message->ends_with(" before replacing.")) << *record.message;
    // The same restore would replace again and start from nothing: no promise to resume.
    EXPECT_EQ(record.message->find("resume"), std::string::npos) << *record.message;
}

TEST_F(RestoreTest, NoReplacementWithoutACompleteSafetyBackup) {
    const std::string dump = dumpSource();
    // Changed after the dump was made, so that any load of the dump would show up as a difference
    // from these rows.
    ASSERT_TRUE(test::adminSQL(std::string("USE ") + source + "; UPDATE items SET name = 'kept';"));
    const auto before = contents(source);
    struct Case {
        const char* name;
        // Applies to the backup step here, as none of these cases gets as far as dropping or
        // loading.
        const char* failures;  // of the stand-in, during the safety backup
        std::string folder;
        std::string messageStart;
    } cases[] = {
        {"safety dump never completes", "no-done", (fixture->home() / "safety").string(),
         "Safety backup failed, so nothing was replaced: "},
        {"safety dump fails", "invalid-utf8", (fixture->home() / "safety").string(),
         "Safety backup failed, so nothing was replaced: "},
        {"no safety folder", "", "", std::string(RestoreEngine::safetyFolderMissing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv failures("QUARN_STANDIN_FAIL", c.failures);
        RestoreOptions o;
        o.replaceExisting = true;
        o.safetyBackupFolder = c.folder;
        // All cases ask for the same replacement of the source schema; they differ only in why its
        // safety backup can't be completed.
        const auto record = restore(dump, o);
        EXPECT_EQ(record.status, RunRecord::Status::failed);
        ASSERT_TRUE(record.message);
        EXPECT_TRUE(record.message->starts_with(c.messageStart)) << *record.message;
        // No load has begun, so there is no progress that a message could offer to resume.
        EXPECT_EQ(record.message->find("resume"), std::string::npos) << *record.message;
        EXPECT_EQ(contents(source), before) << "every schema untouched";
        EXPECT_TRUE(rows(std::string("SELECT COUNT(*) FROM ") + source + ".notes") == (Rows{{"1"}}));
    }
}

TEST_F(RestoreTest, RefusedBeforeAnythingIsBackedUpDroppedOrWritten) {
    // With any other setting the name in capitals below could mean the source schema itself, and
    // the test would have no second schema to protect.
    if (rows("SELECT @@lower_case_table_names") != Rows{{"0"}})
        GTEST_SKIP() << "the server ignores name case";
    // A schema whose name differs from the dump's only in letter case, and one a target name points at.
    const std::string upper = "QUARN_RESTORE_SRC";
    const std::string target = "quarn_restore_target";
    const std::string second = "quarn_restore_second";
    dropAfter.insert(dropAfter.end(), {upper, target, second});
    // Each bystander gets a row of its own, 9 in the schema with the capital name and 8 in the
    // target, so a dropped or overwritten one is noticed. The third schema only serves to make a
    // dump of two.
    ASSERT_TRUE(test::adminSQL(
        "CREATE DATABASE IF NOT EXISTS `" + upper + "`; CREATE DATABASE IF NOT EXISTS " + target +
        "; CREATE DATABASE IF NOT EXISTS " + second + "; CREATE TABLE IF NOT EXISTS `" + upper +
        "`.items (id INT PRIMARY KEY, name VARCHAR(40)); CREATE TABLE IF NOT EXISTS " + target +
        ".items LIKE `" + upper + "`.items; CREATE TABLE IF NOT EXISTS " + second + ".items LIKE `" + upper +
        "`.items; INSERT INTO `" + upper + "`.items VALUES (9, 'upper'); INSERT INTO " + target +
        ".items VALUES (8, 'target');"));
    for (const char* system : {"mysql", "sys"})
        undoAfter.push_back(std::string("DROP VIEW IF EXISTS ") + system + ".named; DROP TABLE IF EXISTS " +
                            system + ".items, " + system + ".notes");

    const std::string one = dumpSource();
    auto twoJob = fixture->job();
    twoJob.scope = BackupScope::schemas({source, second});
    ShellRun dumper;
    const auto two = BackupEngine::run(twoJob, fixture->profile(), false, dumper, {});
    ASSERT_EQ(two.status, RunRecord::Status::succeeded) << two.message.value_or("");
    // A copy of the good dump without its completion marker, so the marker is the one difference
    // the engine can object to.
    const fs::path unfinished = fixture->home() / "unfinished";
    fs::copy(one, unfinished, fs::copy_options::recursive);
    fs::remove(unfinished / "@.done.json");

    // The dumps hold the names from before this update, so a load that slipped through would
    // change the rows compared below.
    ASSERT_TRUE(test::adminSQL(std::string("USE ") + source + "; UPDATE items SET name = 'kept';"));
    const Rows kept = contents(source);
    const Rows upperRows = contents(upper);
    const Rows targetRows = contents(target);
    auto options = [&](std::string targetSchema, std::vector<std::string> include, bool replace) {
        RestoreOptions o;
        o.targetSchema = std::move(targetSchema);
        o.includeSchemas = std::move(include);
        o.replaceExisting = replace;
        // All cases share this folder, and it doesn't exist yet. Its absence after each case
        // therefore also shows that no earlier case made a backup.
        o.safetyBackupFolder = (fixture->home() / "safety").string();
        return o;
    };
    // Both system schemas end in the same sentence. One case asks for a replacement and the other
    // doesn't, so the refusal can't depend on that option.
    const std::string systemMessage = " is never a restore target, so nothing was restored.";
    // The first case matters most: if names were matched without regard to case, the engine would
    // drop the schema with the capital name while the load writes the other one.
    struct Case {
        const char* name;
        std::string dump;
        RestoreOptions options;
        std::string message;
    } cases[] = {
        {"an included name in another letter case", one, options("", {upper}, true),
         "The dump does not hold " + upper + ", so nothing was replaced."},
        {"a target name for a dump of two schemas", two.path, options(target, {}, true),
         "A target schema takes exactly one schema of the dump, but 2 would be loaded, so nothing was "
         "replaced: include only the schema to load."},
        {"a dump without @.done.json", unfinished.string(), options("", {}, true),
         "The dump is incomplete (@.done.json is missing), so nothing was replaced."},
        {"mysql as the target", one, options("mysql", {}, true), "The system schema mysql" + systemMessage},
        {"sys as the target", one, options("sys", {}, false), "The system schema sys" + systemMessage},
    };
    // Started after all setup, so the list of drops holds nothing that the preparation caused.
    watchDrops();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = restore(c.dump, c.options);
        EXPECT_EQ(record.status, RunRecord::Status::failed);
        // The whole message is compared, because it has to say both the reason and that nothing
        // was touched.
        EXPECT_EQ(record.message, c.message);
        EXPECT_FALSE(fs::exists(c.options.safetyBackupFolder)) << "no safety backup was taken";
        EXPECT_EQ(drops(), std::vector<std::string>{});
        EXPECT_EQ(contents(source), kept);
        EXPECT_EQ(contents(upper), upperRows);
        EXPECT_EQ(contents(target), targetRows);
        EXPECT_EQ(rows("SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA IN "
                       "('mysql', 'sys') AND TABLE_NAME IN ('items', 'notes', 'named')"),
                  Rows{})
            << "nothing written into a system schema";
    }

    // The same names where they do hold: the replacement drops exactly the schema the load writes.
    const auto replaced = restore(one, options("", {source}, true));
    ASSERT_EQ(replaced.status, RunRecord::Status::succeeded) << replaced.message.value_or("");
    // The watch has run since before the refused cases, so this one statement is the only drop of
    // the whole sequence.
    EXPECT_EQ(drops(), std::vector<std::string>{std::string("DROP DATABASE `") + source + "`"});
    EXPECT_EQ(contents(upper), upperRows);
}

TEST_F(RestoreTest, AProgressFileOfAnotherDumpIsSetAsideNotResumed) {
    const std::string target = freshSchema("quarn_restore_other_progress");
    RestoreOptions o;
    o.targetSchema = target;

    // A load of one dump stops half-way and leaves its progress.
    const std::string first = dumpSource();
    loadHalfway(first, o);
    // Shows that the progress would be picked up as things stand, so the later refusal to resume
    // comes from the exchanged dump.
    ASSERT_TRUE(RestoreEngine::canResume(first, fixture->profile(), o));
    const auto progress = RestoreEngine::progressFile(first, fixture->profile(), o);
    // Read now, while the file still has its name; the copy set aside is compared with this at the
    // end.
    const auto firstProgress = platform::readFile(progress);

    // Another dump now sits at the same place, and the half-loaded schema was cleared away.
    ASSERT_TRUE(
        test::adminSQL(std::string("USE ") + source + "; UPDATE items SET name = CONCAT(name, '-later');"));
    const std::string later = dumpSource();
    // The new dump takes over the old one's path, so path, profile and options are all the same as
    // for the interrupted load and only the dump's content tells them apart.
    fs::remove_all(first);
    fs::rename(later, first);
    // The load now starts from nothing and would stop at tables left by the interrupted one.
    freshSchema(target);

    const auto record = restore(first, o);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    const auto log = platform::readFile(QuarnPaths::logs() / (record.id.uuidString() + ".log")).value_or("");
    // This is the line that a resumed load writes to its log, as the test of an interrupted load
    // checks. Without it no table was skipped.
    EXPECT_EQ(log.find("Load progress file detected"), std::string::npos) << log;
    EXPECT_EQ(contents(target), contents(source)) << "every table holds the later dump's rows";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM " + target + ".notes"), (Rows{{"1"}}));

    // The earlier progress is kept aside, unchanged.
    std::vector<std::string> aside;
    // The set-aside file stays in the same folder and is known by a mark in its name. Collecting
    // all matches also shows that there is exactly one.
    for (const auto& e : fs::directory_iterator(progress.parent_path()))
        if (e.path().filename().string().find(".set-aside-") != std::string::npos)
            aside.push_back(platform::readFile(e.path()).value_or(""));
    // The two fallbacks differ on purpose: an unreadable original gives a question mark and an
    // unreadable copy an empty text, so two failed reads can't pass as equal.
    EXPECT_EQ(aside, std::vector<std::string>{firstProgress.value_or("?")});
}

TEST_F(RestoreTest, AProgressFileOfOtherOptionsIsNotResumed) {
    const std::string dump = dumpSource();
    const std::string target = freshSchema("quarn_restore_other_options");
    RestoreOptions o;
    o.targetSchema = target;
    o.deferIndexes = DeferIndexes::all;
    loadHalfway(dump, o);
    // Clears the tables of the interrupted load, which a load from the start would otherwise meet
    // as duplicates.
    freshSchema(target);
    RestoreOptions other = o;
    // Dump, profile and target stay the same; this option alone sets the second load apart from
    // the one that left its progress.
    other.deferIndexes = DeferIndexes::off;
    const auto record = restore(dump, other);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    EXPECT_EQ(contents(target), contents(source));
}

TEST_F(RestoreTest, ResumesAnInterruptedLoad) {
    const std::string dump = dumpSource();
    const std::string target = "quarn_restore_resume";
    dropAfter.push_back(target);
    test::adminSQL("DROP DATABASE IF EXISTS " + target);
    RestoreOptions o;
    o.targetSchema = target;

    RunRecord first;
    {
        // The braces end the forced failure before the second restore, which has to run to its
        // end.
        test::ScopedEnv failures("QUARN_STANDIN_FAIL", "load-fail");
        first = restore(dump, o);
    }
    ASSERT_EQ(first.status, RunRecord::Status::failed);
    ASSERT_TRUE(first.message);
    EXPECT_TRUE(first.message->starts_with("Error while loading")) << *first.message;
    // The offer to resume is made here because the same call can go on where it stopped. A restore
    // that replaces schemas starts from nothing and leaves it out.
    EXPECT_TRUE(first.message->ends_with(" Progress was saved \u2014 you can resume.")) << *first.message;
    EXPECT_TRUE(RestoreEngine::canResume(dump, fixture->profile(), o));

    const auto second = restore(dump, o);
    ASSERT_EQ(second.status, RunRecord::Status::succeeded) << second.message.value_or("");
    const auto log = platform::readFile(QuarnPaths::logs() / (second.id.uuidString() + ".log")).value_or("");
    // The right rows alone could also come from a load that began again, so the log has to show
    // that the progress was found and finished tables were skipped.
    EXPECT_NE(log.find("Load progress file detected"), std::string::npos) << log;
    EXPECT_NE(log.find("tables were already loaded and were skipped"), std::string::npos) << log;
    EXPECT_EQ(contents(target), contents(source));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM " + target + ".notes"), (Rows{{"1"}}));
    // A finished load leaves nothing to resume, so a third run would start from the beginning.
    EXPECT_FALSE(RestoreEngine::canResume(dump, fixture->profile(), o));

    // Starting over throws the progress away: the load then meets the tables it made before.
    test::adminSQL("DROP DATABASE IF EXISTS " + target);
    {
        test::ScopedEnv failures("QUARN_STANDIN_FAIL", "load-fail");
        ASSERT_EQ(restore(dump, o).status, RunRecord::Status::failed);
    }
    RestoreOptions over = o;
    // The failure is the proof here. The interrupted load left its tables behind, and only a load
    // that has forgotten its progress takes them for duplicates; one that resumed would skip them.
    over.startOver = true;
    const auto fresh = restore(dump, over);
    EXPECT_EQ(fresh.status, RunRecord::Status::failed);
    EXPECT_NE(fresh.message.value_or("").find("Duplicate objects found in destination database"),
              std::string::npos)
        << fresh.message.value_or("");
}

TEST_F(RestoreTest, RetriesWithBinaryLoggingOnWhenTheAccountCantTurnItOff) {
    // The view's definer is the admin, which this account may not name.
    ASSERT_TRUE(test::adminSQL(std::string("DROP VIEW IF EXISTS ") + source + ".named"));
    const std::string dump = dumpSource();
    // The name has to begin with quarn_rbin, the only schemas the limited account has rights on.
    const std::string target = "quarn_rbin_copy";
    dropAfter.push_back(target);
    test::adminSQL("DROP DATABASE IF EXISTS " + target);
    const ConnectionProfile limited = limitedProfile();

    RestoreOptions o;
    o.targetSchema = target;
    o.skipBinlog = true;
    ShellRun runner;
    const auto record = restore(dump, o, runner, limited);
    ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
    // The run counts as succeeded although binary logging stayed on, and the message is the note
    // that tells the user so.
    EXPECT_EQ(record.message, std::string(RestoreEngine::binlogNote));
    EXPECT_TRUE(sawPhase(RestoreEngine::binlogRetryPhase));
    const auto firstLog =
        platform::readFile(QuarnPaths::logs() / (record.id.uuidString() + ".log")).value_or("");
    // The first attempt keeps the log named after the record's id, with the refused sql_log_bin in
    // it. The retry writes a second file with -binlog added to the id, so the reason for the retry
    // isn't overwritten.
    EXPECT_NE(firstLog.find("sql_log_bin"), std::string::npos) << firstLog;
    EXPECT_TRUE(fs::exists(QuarnPaths::logs() / (record.id.uuidString() + "-binlog.log")));
    EXPECT_EQ(contents(target), contents(source));

    // Without skipBinlog the first attempt already works: no retry, no note.
    test::adminSQL("DROP DATABASE IF EXISTS " + target);
    // The retry phase of the first run is still in the list and would spoil the check below.
    phases.clear();
    o.skipBinlog = false;
    const auto plain = restore(dump, o);
    EXPECT_EQ(plain.status, RunRecord::Status::succeeded);
    EXPECT_FALSE(plain.message);
    EXPECT_FALSE(sawPhase(RestoreEngine::binlogRetryPhase));
}

TEST_F(RestoreTest, ReadOnlyConnectionIsRefusedBeforeAnythingStarts) {
    const std::string dump = dumpSource();
    const auto invocation = fixture->home() / "invocation.json";
    // Set only after the dump was made, because the backup runs MySQL Shell too and would have
    // written the file that must be missing later.
    test::ScopedEnv record("QUARN_STANDIN_RECORD", invocation.string());
    ConnectionProfile ro = fixture->profile();
    ro.readOnly = true;
    RestoreOptions o;
    o.targetSchema = "quarn_restore_never";
    ShellRun runner;
    const auto r = restore(dump, o, runner, ro);
    EXPECT_EQ(r.status, RunRecord::Status::failed);
    EXPECT_EQ(r.message,
              "Read-only connection: restoring writes to the server. Turn off Read-only in the "
              "connection's settings to make changes.");
    // A refused restore is still announced once, like one that really runs.
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_FALSE(fs::exists(invocation)) << "no MySQL Shell was started";
    EXPECT_FALSE(exists("quarn_restore_never"));
}

// ---- import -----------------------------------------------------------------------------------------

TEST_F(RestoreTest, ImportsACSVFileIntoATable) {
    ASSERT_TRUE(
        test::adminSQL(std::string("USE ") + source +
                       "; CREATE TABLE IF NOT EXISTS people (id INT PRIMARY KEY, name VARCHAR(40), city "
                       "VARCHAR(40)); DELETE FROM people; INSERT INTO people VALUES (2, 'old', 'Oslo');"));
    const auto csv = fixture->home() / "people.csv";
    {
        std::ofstream f(csv, std::ios::binary);
        // The file tests the CSV rules: a comma inside quotes, doubled quotes that stand for one,
        // and CRLF line ends. Its columns come in another order than the table's, and city is
        // missing.
        f << "name,id\r\n\"Ada, Countess\",1\r\nGrace,2\r\n\"Quote \"\"q\"\"\",3\r\n";
    }
    // Row 2 exists in both the table and the file. Skipping keeps old and Oslo; replacing swaps
    // the whole row, so city becomes NULL instead of keeping Oslo.
    struct Case {
        const char* name;
        bool replace;
        Rows expected;
    } cases[] = {
        {"duplicates skipped",
         false,
         {{"1", "Ada, Countess", std::nullopt}, {"2", "old", "Oslo"}, {"3", "Quote \"q\"", std::nullopt}}},
        {"duplicates replaced",
         true,
         {{"1", "Ada, Countess", std::nullopt},
          {"2", "Grace", std::nullopt},
          {"3", "Quote \"q\"", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves three rows behind, so the table goes back to the one row that
        // collides.
        ASSERT_TRUE(test::adminSQL(std::string("USE ") + source +
                                   "; DELETE FROM people; INSERT INTO people VALUES (2, 'old', 'Oslo');"));
        ShellRun runner;
        std::vector<RunRecord> seen;
        // The column names follow the order in the file: the first field goes to name and the
        // second to id. The header line must not turn up as a row.
        const auto record =
            ImportEngine::run(csv, source, "people", fixture->profile(), "csv", true, {"name", "id"},
                              c.replace, runner, {}, [&](const RunRecord& r) { seen.push_back(r); });
        ASSERT_EQ(record.status, RunRecord::Status::succeeded) << record.message.value_or("");
        EXPECT_EQ(record.kind, RunRecord::Kind::import);
        EXPECT_EQ(record.title, "Import people.csv \u2192 people");
        EXPECT_EQ(record.path, csv.string());
        // The size of the file on disk, header and quotes included, not the amount of data that
        // reached the table.
        EXPECT_EQ(record.bytes, static_cast<std::int64_t>(fs::file_size(csv)));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(rows(std::string("SELECT id, name, city FROM ") + source + ".people ORDER BY id"),
                  c.expected);
    }

    // A table that isn't there: MySQL Shell's error, and still the file's size.
    ShellRun runner;
    const auto bad = ImportEngine::run(csv, source, "nobody", fixture->profile(), "csv", true, {"name", "id"},
                                       false, runner, {});
    EXPECT_EQ(bad.status, RunRecord::Status::failed);
    EXPECT_TRUE(bad.bytes);
    ASSERT_TRUE(bad.message);
    EXPECT_NE(bad.message->find("nobody"), std::string::npos) << *bad.message;

    ConnectionProfile ro = fixture->profile();
    ro.readOnly = true;
    ShellRun unused;
    // The table exists and the file is good, so only the read-only flag can stop this import.
    // Unlike the failed one above, it ends before a byte count is recorded.
    const auto refused = ImportEngine::run(csv, source, "people", ro, "csv", true, {}, false, unused, {});
    EXPECT_EQ(refused.status, RunRecord::Status::failed);
    EXPECT_EQ(refused.message,
              "Read-only connection: importing writes to the server. Turn off Read-only in the "
              "connection's settings to make changes.");
    EXPECT_FALSE(refused.bytes);
}

// ---- restore checks ---------------------------------------------------------------------------------

std::vector<std::string> titles(const std::vector<PreflightCheck>& checks) {
    std::vector<std::string> out;
    for (const auto& c : checks) out.push_back(c.title);
    return out;
}

TEST_F(RestoreTest, PreflightFindsANameWithABackslashUnderEitherReadingOfBackslashes) {
    // The name is p'q\r with a real backslash. Left single in a string literal, the last two
    // characters become a carriage return under the default mode; doubled, they become two
    // backslashes under NO_BACKSLASH_ESCAPES. No one spelling with backslashes fits both.
    const std::string name = "p'q\\r";
    dropAfter.push_back(name);
    ASSERT_TRUE(test::adminSQL("CREATE DATABASE IF NOT EXISTS `" + name + "`"));
    const auto saved = rows("SELECT @@GLOBAL.sql_mode")[0][0].value_or("");
    // The mode is global, so it is put back in TearDown even if the second round fails.
    undoAfter.push_back("SET GLOBAL sql_mode = '" + saved + "'");
    const auto version = rows("SELECT @@version")[0][0].value_or("");
    DumpInfo dump;
    dump.complete = true;
    dump.serverVersion = version;
    dump.schemas = {name, "quarn_restore_absent"};
    RestoreOptions asTarget;
    asTarget.targetSchema = name;
    for (const bool noBackslashEscapes : {false, true}) {
        SCOPED_TRACE(noBackslashEscapes ? "NO_BACKSLASH_ESCAPES" : "backslash escapes");
        // A global mode takes effect for connections opened afterwards, which includes the one the
        // checks make. CONCAT_WS passes over NULL, so a server with no mode set gets no stray
        // comma in front.
        ASSERT_TRUE(test::adminSQL(
            noBackslashEscapes ? "SET GLOBAL sql_mode = CONCAT_WS(',', NULLIF(@@GLOBAL.sql_mode, ''), "
                                 "'NO_BACKSLASH_ESCAPES')"
                               : "SET GLOBAL sql_mode = '" + saved + "'"));
        const auto listed = Preflight::restore(dump, fixture->profile(), RestoreOptions{});
        ASSERT_EQ(titles(listed),
                  (std::vector<std::string>{"Connected to MySQL " + version, "local_infile is ON",
                                            "1 database already exist"}));
        // The detail must show the name as it is, without any of the escaping used to look it up.
        EXPECT_EQ(listed.back().detail, name);
        // With a target schema the check is about that one name instead of the dump's list, so the
        // same name takes a second path through the lookup.
        const auto targeted = Preflight::restore(dump, fixture->profile(), asTarget);
        EXPECT_EQ(titles(targeted),
                  (std::vector<std::string>{"Connected to MySQL " + version, "local_infile is ON",
                                            "`" + name + "` already exists"}));
    }
}

TEST_F(RestoreTest, PreflightOnTheRealServer) {
    // Using the server's own version for the dump keeps the version warning away, and the absent
    // schema keeps the schema warning away. What remains is the shortest list, which the cases
    // below extend.
    const auto version = rows("SELECT @@version")[0][0].value_or("");
    DumpInfo dump;
    dump.complete = true;
    dump.serverVersion = version;
    dump.schemas = {"quarn_restore_absent"};
    RestoreOptions o;

    // MariaDB has no innodb_redo_log_capacity: the server still counts as reachable.
    auto checks = Preflight::restore(dump, fixture->profile(), o);
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(checks.size(), 2u) << ::testing::PrintToString(titles(checks));
    EXPECT_EQ(checks[0],
              (PreflightCheck{"Connected to MySQL " + version, "Harness", PreflightCheck::Level::ok, {}}));
    EXPECT_EQ(checks[1],
              (PreflightCheck{
                  "local_infile is ON", "Parallel data loading is allowed.", PreflightCheck::Level::ok, {}}));

    // Each case adds one warning to the two ok checks. In the first, the dump's order is source,
    // absent, mysql, but the detail lists the two that exist by name: mysql, then the source. In
    // the third the target is checked and the dump's x is not mentioned.
    struct Case {
        const char* name;
        std::vector<std::string> schemas;
        std::string serverVersion;
        std::string target;
        std::vector<std::string> expected;
        std::string lastDetail;
    } cases[] = {
        {"existing schemas",
         {source, "quarn_restore_absent", "mysql"},
         version,
         "",
         {"Connected to MySQL " + version, "local_infile is ON", "2 databases already exist"},
         std::string("mysql, ") + source},
        {"one existing schema",
         {source},
         version,
         "",
         {"Connected to MySQL " + version, "local_infile is ON", "1 database already exist"},
         source},
        {"existing target",
         {"x"},
         version,
         source,
         {"Connected to MySQL " + version, "local_infile is ON",
          std::string("`") + source + "` already exists"},
         "Existing tables with the same names will cause the load to stop unless \u201CIgnore existing "
         "objects\u201D "
         "is on."},
        {"version change",
         {},
         "5.7.44",
         "",
         {"Connected to MySQL " + version, "local_infile is ON", "Version change 5.7.44 \u2192 " + version},
         "Cross-version loads usually work; enable \u201CIgnore version\u201D if MySQL Shell refuses."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DumpInfo d = dump;
        d.schemas = c.schemas;
        d.serverVersion = c.serverVersion;
        RestoreOptions opts;
        opts.targetSchema = c.target;
        const auto got = Preflight::restore(d, fixture->profile(), opts);
        EXPECT_EQ(titles(got), c.expected);
        if (!got.empty()) {
            EXPECT_EQ(got.back().detail, c.lastDetail);
            // A third check is a warning in these cases; with only two, the last one would be the
            // ok for local_infile.
            EXPECT_EQ(got.back().level,
                      got.size() > 2 ? PreflightCheck::Level::warning : PreflightCheck::Level::ok);
        }
    }

    // A server that refuses LOAD DATA LOCAL INFILE blocks, with the statement that fixes it.
    ASSERT_TRUE(test::adminSQL("SET GLOBAL local_infile = 0"));
    const auto off = Preflight::restore(dump, fixture->profile(), o);
    // Switched back before any result is checked: a fatal assertion in between would leave the
    // server refusing local loads for the tests that follow.
    ASSERT_TRUE(test::adminSQL("SET GLOBAL local_infile = 1"));
    ASSERT_EQ(off.size(), 2u);
    // A blocker can carry the statement that removes it, which is compared here together with the
    // text.
    EXPECT_EQ(off[1], (PreflightCheck{
                          "local_infile is OFF",
                          "MySQL Shell loads data with LOAD DATA LOCAL INFILE, which the server currently "
                          "rejects.",
                          PreflightCheck::Level::blocker, std::string("SET GLOBAL local_infile = ON")}));

    // An account that can't switch binary logging off is warned before the schema checks.
    const ConnectionProfile limited = limitedProfile();
    RestoreOptions skip;
    skip.skipBinlog = true;
    // A schema this account can see (it sees only those it has rights on).
    dropAfter.push_back("quarn_rbin_seen");
    ASSERT_TRUE(test::adminSQL("CREATE DATABASE IF NOT EXISTS quarn_rbin_seen"));
    DumpInfo withSchema = dump;
    // Both schemas exist, but the limited account sees only the first, so the check below counts
    // one.
    withSchema.schemas = {"quarn_rbin_seen", source};
    const auto binlog = Preflight::restore(withSchema, limited, skip);
    EXPECT_EQ(titles(binlog),
              (std::vector<std::string>{"Connected to MySQL " + version, "local_infile is ON",
                                        "Binary log will stay on", "1 database already exist"}));
    // The admin account may: no warning.
    EXPECT_EQ(Preflight::restore(dump, fixture->profile(), skip).size(), 2u);

    // An incomplete dump, no MySQL Shell and no server: three blockers in order.
    test::ScopedEnv noShell("QUARN_MYSQLSH", (fixture->home() / "missing-mysqlsh").string());
    test::ScopedEnv noPath("PATH", "/nonexistent");
    ConnectionProfile gone = fixture->profile();
    // Nothing is expected to listen on port 1, so the connection fails without touching the real
    // server.
    gone.port = 1;
    DumpInfo incomplete = dump;
    incomplete.complete = false;
    const auto blocked = Preflight::restore(incomplete, gone, o);
    const auto& standard = MySQLShell::candidates();
    if (std::any_of(standard.begin(), standard.end(), [](const fs::path& p) { return fs::exists(p); }))
        GTEST_SKIP() << "a MySQL Shell is installed at a standard path";
    // The checks don't stop at the first blocker: the user gets all three at once, with the dump
    // first and the server last.
    ASSERT_EQ(titles(blocked),
              (std::vector<std::string>{"Dump is incomplete", "MySQL Shell missing", "Can't connect"}));
    for (const auto& c : blocked) EXPECT_EQ(c.level, PreflightCheck::Level::blocker);
    EXPECT_EQ(blocked[0].detail, "@.done.json is missing \u2014 this dump may have been interrupted.");
    EXPECT_EQ(blocked[1].detail,
              "MySQL Shell (mysqlsh) was not found. Install it with: brew install --cask mysql-shell");
    // The text comes from the failed connection and may differ between systems, so it only has to
    // be there.
    EXPECT_FALSE(blocked[2].detail.empty());
}

}  // namespace
}  // namespace quarn
