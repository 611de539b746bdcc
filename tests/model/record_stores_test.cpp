/*
 * Runs the connection and job stores against fixture files in a temporary data folder. SetUp()
 * points the stores at that folder and copies the fixtures in, so a test can overwrite them freely
 * without touching the source tree. One test reads the records and their summaries, one saves them
 * and reads them back, and one damages a single value at a time. Expected counts and indexes
 * depend on the fixture content and its order, so changing a fixture means changing these tests as
 * well.
 */
#include "core/storage/record_stores.h"

#include <gtest/gtest.h>

#include <map>

#include "core/storage/quarn_paths.h"
#include "platform/files.h"
#include "support/harness.h"

namespace quarn {
namespace {

// A data folder holding the fixture stores as the desktop application writes them.
class RecordStores : public ::testing::Test {
  protected:
    // Runs before each test on a new fixture object, so each starts with its own folder and
    // pristine copies. The copied names must be the file names the stores use, or load() would not
    // find them.
    void SetUp() override {
        QuarnPaths::setRoot(dir.path());
        for (const char* name : {"connections.json", "jobs.json"})
            std::filesystem::copy_file(test::sourceDir() / "tests/fixtures/records" / name, dir / name);
    }
    test::TempDir dir;
};

// Reads both stores and joins them the way a job list would: each job looks up its connection by
// id and becomes one line of text.
TEST_F(RecordStores, LoadTheFixtures) {
    EXPECT_EQ(Stores::connections().url(), dir / "connections.json");
    EXPECT_EQ(Stores::jobs().url(), dir / "jobs.json");

    auto connections = Stores::connections().load();
    // Has to stop the test on a wrong count, because the checks below index elements 0 to 2
    // directly.
    ASSERT_EQ(connections.size(), 3u);
    // Keyed by id for the lookup from the jobs. emplace() keeps the first entry if an id occurs
    // twice.
    std::map<UUID, ConnectionProfile> byID;
    for (const auto& c : connections) byID.emplace(c.id, c);

    // The older record took its environment from its colour.
    EXPECT_EQ(connections[1].displayName(), "root@127.0.0.1");
    EXPECT_EQ(connections[1].environment, ConnectionEnvironment::local);
    EXPECT_EQ(connections[1].effectiveColor(), ColorTag::green);
    EXPECT_TRUE(connections[0].ssh.isUsable());
    EXPECT_EQ(connections[0].ssh.summary(), "ops@bastion.example.com:2222");
    EXPECT_FALSE(connections[2].enabled);

    auto jobs = Stores::jobs().load();
    ASSERT_EQ(jobs.size(), 5u);
    std::vector<std::string> lines;
    for (const auto& job : jobs) {
        // A job may refer to a connection that is not in the file. It still loads, and the line
        // shows "?" in place of a name; the fixture's "Orphaned job" takes this path.
        auto it = byID.find(job.connectionID);
        lines.push_back(job.name + "  [" + job.schedule.summary() + "]  " +
                        (it == byID.end() ? "?" : it->second.displayName()) + "  " + job.scope.summary() +
                        "  " + job.destinationLabel());
    }
    // One comparison covers several summaries at once. The scope texts range from the entire
    // server to a count of tables, and the labels append a folder name made from the job name, as
    // in "Shop schemas" giving shop-schemas.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "Nightly Prod DB  [Daily at 02:30]  Production primary  Entire server  "
            "/var/backups/quarn/nightly-prod-db",
            "Shop schemas  [Every 6 hours]  root@127.0.0.1  2 databases  /var/backups/quarn/shop-schemas",
            "Orders → S3  [Mondays at 23:00]  root@127.0.0.1  2 tables in shop  "
            "s3://backups/team/db/orders--s3",
            "Inventory  [Manual]  Staging (inactive)  inventory  /srv/dumps/inventory",
            "Orphaned job  [Every hour]  ?  1 table in shop  /srv/dumps/orphaned-job",
        }));
    EXPECT_EQ(jobs[1].options.compression, Compression::gzip);
    EXPECT_EQ(jobs[1].options.bytesPerChunk, "64M");
    EXPECT_FALSE(jobs[3].enabled);
}

// Saving unchanged records must lose nothing. The comparison is between decoded records, so
// differences in layout or key order do not matter.
TEST_F(RecordStores, SaveAndLoadRoundTrip) {
    auto connections = Stores::connections().load();
    auto jobs = Stores::jobs().load();
    Stores::connections().save(connections);
    Stores::jobs().save(jobs);
    EXPECT_EQ(Stores::connections().load(), connections);
    EXPECT_EQ(Stores::jobs().load(), jobs);
    // The job on a bucket keeps its target; the local ones write no cloud key.
    auto saved = Json::parse(*platform::readFile(dir / "jobs.json"));
    // Looks at the raw JSON because decoded records cannot tell whether a key was left out or
    // written as null.
    EXPECT_TRUE(saved[2].contains("cloud"));
    EXPECT_FALSE(saved[0].contains("cloud"));
}

// Decoding is all or nothing: a store with one unreadable record loads as an empty list and does
// not throw, even if its other records are fine. Each case swaps one piece of fixture text to
// produce such a record.
TEST_F(RecordStores, OneBadRecordEmptiesTheWholeStore) {
    struct Case {
        const char* name;
        const char* file;
        // Must match the fixture text exactly, including the blanks around the colon. The last
        // case stops in the middle of the id, since just the key needs to change.
        std::string from;
        std::string to;
    } cases[] = {
        {"unknown schedule", "jobs.json", R"("daily" : {)", R"("monthly" : {)"},
        {"unknown compression", "jobs.json", R"("compression" : "gzip")", R"("compression" : "lz4")"},
        {"retention without keepLast", "jobs.json", R"("keepLast" : 7)", R"("keep" : 7)"},
        {"unknown provider", "jobs.json", R"("provider" : "s3")", R"("provider" : "gcs")"},
        {"unknown tls", "connections.json", R"("tls" : "preferred")", R"("tls" : "required")"},
        {"missing id", "connections.json", R"("id" : "A4E5F6A7)", R"("ident" : "A4E5F6A7)"},
    };
    // Index 0 holds the connections and index 1 the jobs; the loop picks by that order.
    const std::string pristine[] = {*platform::readFile(dir / "connections.json"),
                                    *platform::readFile(dir / "jobs.json")};
    for (const auto& c : cases) {
        const bool jobsFile = std::string(c.file) == "jobs.json";
        std::string text = pristine[jobsFile ? 1 : 0];
        auto at = text.find(c.from);
        // Guards the replace() below, which throws for a position of npos. It also reports a
        // fixture that has drifted away from the search text. Only the first match is replaced,
        // which is enough to spoil the file.
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.from.size(), c.to);
        platform::writeFileAtomically(dir / c.file, text);
        if (jobsFile)
            EXPECT_TRUE(Stores::jobs().load().empty()) << c.name;
        else
            EXPECT_TRUE(Stores::connections().load().empty()) << c.name;
        // Puts the original back so that the next case starts from a file with no other damage.
        platform::writeFileAtomically(dir / c.file, pristine[jobsFile ? 1 : 0]);
    }
    // Confirms that the restored file loads in full again, so the empty results came from the
    // edits.
    EXPECT_EQ(Stores::jobs().load().size(), 5u);
}

}  // namespace
}  // namespace quarn
