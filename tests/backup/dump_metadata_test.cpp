/*
 * Checks how a dump folder's metadata becomes a DumpInfo. DumpInspector::inspect is given real
 * folders in temporary directories, while parse gets the metadata as text together with a path and
 * a fallback date, which lets odd values be tried without files. Much of it concerns dates, which
 * come from "begin", then from the folder name read in the local time zone, then from the
 * fallback. The rest covers folder sizes, free space and the id of a dump.
 */
#include "core/backup/dump_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/backup/backup_engine.h"
#include "core/storage/quarn_error.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Sets TZ for one test and puts the old value back.
struct ZoneGuard : test::ScopedEnv {
    explicit ZoneGuard(const char* zone) : ScopedEnv("TZ", zone) {}
};

// Builds expected dates from calendar fields in UTC, so they don't move when a test changes TZ.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return Date(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s);
}

void write(const fs::path& p, const std::string& text) {
    // Creates the parent folders, so a test can name a nested path directly. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before anything
    // reads it.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

fs::path fixture() { return test::sourceDir() / "tests/fixtures/dumps/full"; }

TEST(DumpInspector, ReadsAFullDump) {
    test::TempDir dir;
    // The folder name carries another date than the fixture's "begin", so the result shows which
    // of the two was used.
    fs::path folder = dir / "2024-12-31T23-59-59";
    fs::copy(fixture(), folder, fs::copy_options::recursive);
    DumpInfo info = DumpInspector::inspect(folder);
    EXPECT_EQ(info.url, folder.string());
    EXPECT_EQ(info.id(), folder.string());
    EXPECT_EQ(info.date, utc(2025, 3, 1, 14, 5, 9));  // "begin" wins over the folder name; fraction dropped
    EXPECT_TRUE(info.complete);
    EXPECT_EQ(info.schemas, (std::vector<std::string>{"shop", "crm"}));
    EXPECT_EQ(info.serverVersion, "8.4.3");
    EXPECT_EQ(info.shellVersion, "2.0.1");
    EXPECT_EQ(info.dumpType, "dumpInstance");
    EXPECT_EQ(info.compression, "zstd");
    EXPECT_EQ(info.dataBytes, 73400320);
    EXPECT_EQ(info.tableCount, 3);
    // The total size of the fixture's files on disk. Changing the length of one of them changes
    // this number, unlike dataBytes, which is far larger and comes from the metadata.
    EXPECT_EQ(info.diskBytes, 1452);
    EXPECT_TRUE(info.hasUsers);
    EXPECT_TRUE(info.hasChecksums);
    EXPECT_FALSE(info.isCloud());
    EXPECT_EQ(info.cloudKey, std::nullopt);
}

// Completeness has two readings. isComplete(folder) is satisfied when "@.done.json" exists, while
// info.complete also needs it to hold a JSON object, so "[]" and "{oops" give true for the first
// and false for the second.
TEST(DumpInspector, MetadataFilesPresentOrNot) {
    struct Case {
        const char* name;
        std::string meta;
        std::optional<std::string> done;
        // Users count as present if the file exists or the metadata lists at least one; an empty
        // list alone doesn't do.
        bool usersFile, checksumsFile;
        bool complete, fileComplete, hasUsers, hasChecksums;
        // Absent is kept apart from zero. tableCount adds up the tables of all schemas, so {"a":
        // {t1, t2}, "b": {}} gives 2, and a schema that isn't an object makes the count absent. A
        // fractional dataBytes is cut, not rounded: 12.7 gives 12.
        std::optional<std::int64_t> dataBytes, tableCount;
    } cases[] = {
        {"only @.json", "{}", std::nullopt, false, false, false, false, false, false, std::nullopt,
         std::nullopt},
        {"done is an empty array", "{}", "[]", false, false, false, true, false, false, std::nullopt,
         std::nullopt},
        {"done is not JSON", "{}", "{oops", false, false, false, true, false, false, std::nullopt,
         std::nullopt},
        {"done without keys", "{}", "{}", false, false, true, true, false, false, std::nullopt, std::nullopt},
        {"tables of two schemas, one empty", "{}",
         R"({"dataBytes": 10, "tableDataBytes": {"a": {"t1": 1, "t2": 2}, "b": {}}})", false, false, true,
         true, false, false, 10, 2},
        {"tableDataBytes not an object of objects", "{}", R"({"tableDataBytes": {"a": 5}})", false, false,
         true, true, false, false, std::nullopt, std::nullopt},
        {"fractional dataBytes is cut", "{}", R"({"dataBytes": 12.7})", false, false, true, true, false,
         false, 12, std::nullopt},
        {"dataBytes as text is absent", "{}", R"({"dataBytes": "12"})", false, false, true, true, false,
         false, std::nullopt, std::nullopt},
        {"empty users and a users file", R"({"users": []})", std::nullopt, true, false, false, false, true,
         false, std::nullopt, std::nullopt},
        {"empty users, no users file", R"({"users": []})", std::nullopt, false, false, false, false, false,
         false, std::nullopt, std::nullopt},
        {"users listed", R"({"users": [1]})", std::nullopt, false, true, false, false, true, true,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::path folder = dir / "dump";
        write(folder / "@.json", c.meta);
        // std::nullopt means the file isn't written at all, which differs from writing an empty
        // object.
        if (c.done) write(folder / "@.done.json", *c.done);
        if (c.usersFile) write(folder / "@.users.sql", "--");
        if (c.checksumsFile) write(folder / "@.checksums.json", "{}");
        DumpInfo info = DumpInspector::inspect(folder);
        EXPECT_EQ(info.complete, c.complete);
        EXPECT_EQ(DumpInspector::isComplete(folder), c.fileComplete);
        EXPECT_EQ(info.hasUsers, c.hasUsers);
        EXPECT_EQ(info.hasChecksums, c.hasChecksums);
        EXPECT_EQ(info.dataBytes, c.dataBytes);
        EXPECT_EQ(info.tableCount, c.tableCount);
    }
}

// A value of the wrong type costs that key alone, so compression is still read beside the bad
// ones. A list is taken whole or not at all: ["a", 1] gives no schemas rather than just "a".
TEST(DumpInspector, KeysOfAnotherTypeCountAsAbsent) {
    DumpInfo info = DumpInspector::parse(
        R"({"schemas": ["a", 1], "version": 8, "serverVersion": null, "origin": ["x"], "compression": "gzip", "users": {}})",
        std::nullopt, "/x/d", distantPast);
    EXPECT_TRUE(info.schemas.empty());
    EXPECT_EQ(info.shellVersion, std::nullopt);
    EXPECT_EQ(info.serverVersion, std::nullopt);
    EXPECT_EQ(info.dumpType, std::nullopt);
    EXPECT_EQ(info.compression, "gzip");
    EXPECT_FALSE(info.hasUsers);
    EXPECT_FALSE(info.hasChecksums);
    // parse sees just text and no folder, so it has no disk size to fill in.
    EXPECT_EQ(info.diskBytes, 0);
}

// The message names the last part of the path, also when the path ends in a slash, where
// filename() would be empty. A missing folder and a plain file read the same as a folder without
// metadata.
TEST(DumpInspector, RejectedFolders) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    write(dir / "array/@.json", "[1,2]");
    write(dir / "broken/@.json", "{\"begin\":");
    write(dir / "plain", "not a folder");
    struct Case {
        const char* name;
        fs::path folder;
        std::string message;
    } cases[] = {
        {"empty folder", dir / "empty",
         "This folder isn't a usable MySQL Shell dump: no @.json metadata in empty"},
        {"trailing slash", dir.path() / "empty/",
         "This folder isn't a usable MySQL Shell dump: no @.json metadata in empty"},
        {"missing folder", dir / "gone",
         "This folder isn't a usable MySQL Shell dump: no @.json metadata in gone"},
        {"plain file", dir / "plain",
         "This folder isn't a usable MySQL Shell dump: no @.json metadata in plain"},
        {"not an object", dir / "array",
         "This folder isn't a usable MySQL Shell dump: unreadable @.json in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DumpInspector::inspect(c.folder);
            ADD_FAILURE() << "accepted";
        } catch (const QuarnError& e) {
            EXPECT_EQ(e.kind(), QuarnError::Kind::invalidDump);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Text that isn't JSON raises the parser's own exception, unlike the array above, which parses
    // but isn't an object. Callers have to expect both types.
    EXPECT_THROW(DumpInspector::inspect(dir / "broken"), nlohmann::json::parse_error);
}

// The largest std::int64_t is 2^63 - 1, so 9223372036854775808 is one too many. Such values must
// be absent, neither wrapped nor clamped, and must be tested before conversion, since casting an
// out-of-range double is undefined in C++.
TEST(DumpInspector, NumbersBeyondSixtyFourBitsReadAsAbsent) {
    struct Case {
        const char* name;
        const char* done;
        std::optional<std::int64_t> dataBytes;
    } cases[] = {
        {"1e30", R"({"dataBytes": 1e30})", std::nullopt},
        {"1e300", R"({"dataBytes": 1e300})", std::nullopt},
        {"2^63", R"({"dataBytes": 9223372036854775808})", std::nullopt},
        {"2^64 - 1", R"({"dataBytes": 18446744073709551615})", std::nullopt},
        {"2^63 as a double", R"({"dataBytes": 9.223372036854775808e18})", std::nullopt},
        {"-1e19", R"({"dataBytes": -1e19})", std::nullopt},
        {"largest", R"({"dataBytes": 9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {"smallest", R"({"dataBytes": -9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = DumpInspector::parse(R"({"schemas": ["s"]})", std::string(c.done),
                                         "/x/2025-01-01T00-00-00", distantPast);
        EXPECT_EQ(info.dataBytes, c.dataBytes);
        // A number that doesn't fit costs just that one value: the dump still counts as complete
        // and its schemas are read.
        EXPECT_TRUE(info.complete);
        EXPECT_EQ(info.schemas, std::vector<std::string>{"s"});
    }
}

// The shell form reads the first 19 characters as UTC and ignores the rest, so fractions are cut.
// The ISO form needs a zone and subtracts its offset: 14:05:09+02:00 is 12:05:09 UTC and
// 14:05:09-05:30 is 19:35:09. Dates that don't exist, such as February 30, are refused and not
// rolled into March.
TEST(DumpInspector, ShellDates) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Date> expected;
    } cases[] = {
        {"shell form", "2025-03-01 14:05:09", utc(2025, 3, 1, 14, 5, 9)},
        {"shell form with microseconds", "2025-03-01 14:05:09.123456", utc(2025, 3, 1, 14, 5, 9)},
        {"anything after 19 characters", "2025-03-01 14:05:09 junk", utc(2025, 3, 1, 14, 5, 9)},
        {"ISO with milliseconds and Z", "2025-03-01T14:05:09.250Z", utc(2025, 3, 1, 14, 5, 9)},
        {"ISO with fraction and offset", "2025-03-01T14:05:09.5+02:00", utc(2025, 3, 1, 12, 5, 9)},
        {"ISO without fraction", "2025-03-01T14:05:09Z", utc(2025, 3, 1, 14, 5, 9)},
        {"ISO negative offset", "2025-03-01T14:05:09-05:30", utc(2025, 3, 1, 19, 35, 9)},
        {"ISO without zone", "2025-03-01T14:05:09", std::nullopt},
        {"no time", "2025-03-01", std::nullopt},
        {"month 13", "2025-13-01 14:05:09", std::nullopt},
        {"February 30", "2025-02-30 10:00:00", std::nullopt},
        {"leap day", "2024-02-29 10:00:00", utc(2024, 2, 29, 10, 0, 0)},
        {"empty", "", std::nullopt},
        {"folder stamp is not a shell date", "2025-03-01T14-05-09", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DumpInspector::parseShellDate(c.text), c.expected) << c.name;
}

// The stamp in a folder name is local time. 14:05:09 in New York is 19:05:09 UTC, because on 1
// March the city is still five hours behind; Tokyo is nine hours ahead, which gives 05:05:09.
TEST(DumpInspector, FolderNameDatesFollowTheLocalZone) {
    struct Case {
        const char* zone;
        Date expected;
    } cases[] = {
        {"UTC", utc(2025, 3, 1, 14, 5, 9)},
        {"America/New_York", utc(2025, 3, 1, 19, 5, 9)},
        {"Asia/Tokyo", utc(2025, 3, 1, 5, 5, 9)},
        {"Europe/Berlin", utc(2025, 3, 1, 13, 5, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // Has to be in place before inspect and stampFormat run, and ends with the iteration, so
        // the next zone starts from the old value.
        ZoneGuard zone(c.zone);
        test::TempDir dir;
        write(dir / "2025-03-01T14-05-09/@.json", "{}");
        EXPECT_EQ(DumpInspector::inspect(dir / "2025-03-01T14-05-09").date, c.expected);
        // The format that reads names also writes them, and both directions must agree in each
        // zone, or a new dump's folder would read back as another time.
        EXPECT_EQ(BackupEngine::stampFormat().string(c.expected), "2025-03-01T14-05-09");
        EXPECT_EQ(BackupEngine::stampFormat().date("2025-03-01T14-05-09"), c.expected);
    }
    ZoneGuard zone("UTC");
    // The whole name has to match, so a stamp with "-2" after it is no date, unlike a shell date,
    // where trailing text is ignored.
    const char* notStamps[] = {"2025-03-01T14-05-09-2", "2025-03-01 14-05-09", "2025-03-01T14:05:09",
                               "backup", ""};
    for (const char* s : notStamps) EXPECT_EQ(BackupEngine::stampFormat().date(s), std::nullopt) << s;
}

TEST(DumpInspector, FallbackDates) {
    Date fallback = utc(2020, 1, 2, 3, 4, 5);
    // No begin, no stamp in the name: the fallback.
    EXPECT_EQ(DumpInspector::parse("{}", std::nullopt, "/a/manual-copy", fallback).date, fallback);
    // A begin that reads as no date falls through to the name.
    ZoneGuard zone("UTC");
    // The zone is fixed to UTC so that the stamp's local time equals the expected value.
    EXPECT_EQ(
        DumpInspector::parse(R"({"begin": "yesterday"})", std::nullopt, "/a/2025-03-01T14-05-09", fallback)
            .date,
        utc(2025, 3, 1, 14, 5, 9));
    // A "begin" that is a number is passed over like unreadable text, and the name is taken from
    // the last part of an s3 URL just as from a local path.
    EXPECT_EQ(
        DumpInspector::parse(R"({"begin": 5})", std::nullopt, "s3://b/j/2025-03-01T14-05-09", fallback).date,
        utc(2025, 3, 1, 14, 5, 9));

    // inspect falls back to the folder's creation date, or the distant past where it is unknown.
    test::TempDir dir;
    write(dir / "manual-copy/@.json", "{}");
    Date d = DumpInspector::inspect(dir / "manual-copy").date;
    auto now = floor<seconds>(system_clock::now());
    // Whether a creation date is known depends on the file system, so both outcomes pass. The
    // window allows for a slow test run and for the rounding down of now to whole seconds.
    EXPECT_TRUE(d == distantPast || (d > now - minutes(5) && d <= now + seconds(1)));
}

TEST(DiskSpace, SizeAndAvailable) {
    test::TempDir dir;
    write(dir / "d/a", std::string(100, 'a'));
    write(dir / "d/sub/deeper/b", std::string(23, 'b'));
    write(dir / "d/.hidden", std::string(7, 'c'));
    fs::create_symlink(dir / "d/a", dir / "d/link");
    // 100 + 23 + 7 bytes: nested and hidden files count. Following the link to "a" would add
    // another 100.
    EXPECT_EQ(DiskSpace::size(dir / "d"), 130);
    EXPECT_EQ(DiskSpace::size(dir / "missing"), 0);
    auto free = DiskSpace::available(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0);
    // No free space can be told for a path that doesn't exist, so the answer is absent, whereas
    // size above gives 0 for a missing folder.
    EXPECT_EQ(DiskSpace::available(dir / "missing/deeper"), std::nullopt);
}

// For a local dump the URL is already a plain path and the id equals it; for a cloud dump the
// scheme and the bucket name are dropped.
TEST(DumpInfo, IdIsThePathOfItsURL) {
    DumpInfo local;
    local.url = "/backups/nightly/2025-03-01T14-05-09";
    EXPECT_EQ(local.id(), "/backups/nightly/2025-03-01T14-05-09");
    DumpInfo cloud;
    cloud.url = "s3://bucket/jobs/nightly/2025-03-01T14-05-09";
    EXPECT_EQ(cloud.id(), "/jobs/nightly/2025-03-01T14-05-09");
}

}  // namespace
}  // namespace quarn
