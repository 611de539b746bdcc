/*
 * Checks how backup jobs, their scopes and their dump options are read from and written to JSON,
 * and what a job derives from its values: slug, local folder, destination label and thread count.
 * Decoding is strict for a job and a scope but lenient about missing dump options, and the tests
 * hold that difference in place. Most tests walk a table of cases whose name is printed on
 * failure. The slug gets the closest attention because both the local folder and the cloud path
 * end in it, so a changed rule would separate a job from its existing backups.
 */
#include "core/model/backup_job.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/model/record_support.h"

namespace quarn {
namespace {

// Slashes are escaped here, which JSON allows and the parser undoes. Schedule and scope are
// objects with a single key that names the case and holds its values. There is no cloud key, and
// options holds only threads.
const char* kJob = R"({
  "connectionID" : "A4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70",
  "destination" : "\/Volumes\/Backup",
  "enabled" : true,
  "id" : "11111111-1111-4111-8111-111111111111",
  "name" : "Nightly",
  "options" : {
    "threads" : 8
  },
  "retention" : {
    "keepLast" : 7
  },
  "schedule" : {
    "daily" : {
      "hour" : 2,
      "minute" : 30
    }
  },
  "scope" : {
    "tables" : {
      "schema" : "shop",
      "tables" : [
        "orders",
        "order_items"
      ]
    }
  }
})";

TEST(BackupJob, DecodesAFileAsTheDesktopApplicationWritesIt) {
    BackupJob job = Json::parse(kJob).get<BackupJob>();
    EXPECT_EQ(job.id.uuidString(), "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(job.name, "Nightly");
    EXPECT_EQ(job.connectionID.uuidString(), "A4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70");
    EXPECT_EQ(job.scope, BackupScope::tables("shop", {"orders", "order_items"}));
    EXPECT_EQ(job.destination, "/Volumes/Backup");
    // The file gives only threads, so the decoded options must equal the defaults with that one
    // change.
    DumpOptions options;
    options.threads = 8;
    EXPECT_EQ(job.options, options);
    EXPECT_EQ(job.schedule, Schedule::daily(2, 30));
    EXPECT_EQ(job.retention.keepLast, 7);
    EXPECT_TRUE(job.enabled);
    EXPECT_FALSE(job.cloud);
    // The folder is the destination followed by the slug: Nightly becomes nightly. Without a cloud
    // target the label is the same path.
    EXPECT_EQ(job.jobFolder(), "/Volumes/Backup/nightly");
    EXPECT_EQ(job.destinationLabel(), "/Volumes/Backup/nightly");

    Json back = job;
    // A missing target is left out when writing, not written as null.
    EXPECT_FALSE(back.contains("cloud"));
    EXPECT_EQ(back.get<BackupJob>(), job);
}

// A null is refused just like a missing key for the nine required ones; cloud alone may be either.
// Each round starts from a fresh copy of the valid job, so a throw can only come from the one key
// that was changed.
TEST(BackupJob, RequiresEveryKeyButCloud) {
    const Json base = Json::parse(kJob);
    for (const char* key : {"id", "name", "connectionID", "scope", "destination", "options", "schedule",
                            "retention", "enabled"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_ANY_THROW(missing.get<BackupJob>()) << "without " << key;
        Json null = base;
        null[key] = nullptr;
        EXPECT_ANY_THROW(null.get<BackupJob>()) << key << " null";
    }
    // Each case replaces one top-level value with something that is valid JSON but has the wrong
    // type, an unknown name or a missing part. Errors inside nested records must make the whole
    // job fail.
    struct Case {
        const char* name;
        const char* key;
        Json value;
    } cases[] = {
        {"enabled as string", "enabled", "true"},
        {"name as number", "name", 1},
        {"retention without keepLast", "retention", Json::object()},
        {"retention not whole", "retention", {{"keepLast", 1.5}}},
        {"unknown compression", "options", {{"compression", "lz4"}}},
        {"options mistyped", "options", {{"threads", "8"}}},
        {"cloud without a key",
         "cloud",
         {{"id", "44444444-4444-4444-8444-444444444444"},
          {"provider", "s3"},
          {"bucket", "b"},
          {"prefix", ""},
          {"region", ""},
          {"endpoint", ""}}},
        {"cloud as string", "cloud", "s3://b"},
        {"scope with two cases",
         "scope",
         {{"instance", Json::object()}, {"schemas", {{"_0", Json::array()}}}}},
        {"schedule unknown", "schedule", {{"monthly", Json::object()}}},
    };
    for (const auto& c : cases) {
        Json j = base;
        j[c.key] = c.value;
        EXPECT_ANY_THROW(j.get<BackupJob>()) << c.name;
    }
    // A null target reads as no target, and a key that the job doesn't know is ignored.
    Json nullCloud = base;
    nullCloud["cloud"] = nullptr;
    nullCloud["note"] = "ignored";
    EXPECT_FALSE(nullCloud.get<BackupJob>().cloud);
}

TEST(BackupJob, CloudTargetTakesPartInTheJob) {
    BackupJob job = Json::parse(kJob).get<BackupJob>();
    // The values are given by position: id, provider, bucket, prefix, region, endpoint and access
    // key. The last five are all strings, so a swapped pair would still compile.
    CloudTarget target{*UUID::parse("44444444-4444-4444-8444-444444444444"),
                       CloudTarget::Provider::s3,
                       "backups",
                       "team/db",
                       "",
                       "",
                       "AKIA1"};
    BackupJob withCloud = job;
    withCloud.cloud = target;
    EXPECT_NE(withCloud, job);
    // Equality reaches into the target: a different access key alone makes the jobs differ.
    BackupJob otherKey = withCloud;
    otherKey.cloud->accessKeyID = "AKIA2";
    EXPECT_NE(otherKey, withCloud);

    Json j = withCloud;
    EXPECT_EQ(j["cloud"]["bucket"], "backups");
    EXPECT_EQ(j.get<BackupJob>(), withCloud);
    // With a target, the label shows bucket, prefix and slug instead of the local path. An empty
    // prefix leaves no double slash, and jobFolder stays local either way.
    EXPECT_EQ(withCloud.destinationLabel(), "s3://backups/team/db/nightly");
    withCloud.cloud->prefix = "";
    EXPECT_EQ(withCloud.destinationLabel(), "s3://backups/nightly");
    EXPECT_EQ(withCloud.jobFolder(), "/Volumes/Backup/nightly");
}

TEST(BackupJob, Slug) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    } cases[] = {
        {"words", "Nightly Prod DB", "nightly-prod-db"},
        {"slash dropped", "Prod / EU", "prod--eu"},
        {"dot dropped", "daily.prod", "dailyprod"},
        {"three spaces", "   ", "---"},
        {"tab dropped", "a\tb", "ab"},
        {"underscore and hyphen kept", "db_main-2", "db_main-2"},
        {"accented letter lower-cased", "Café ÉTÉ", "café-été"},
        {"combining mark kept", "Cafe\xCC\x81", "cafe\xCC\x81"},
        {"Cyrillic", "Ночной Бэкап", "ночной-бэкап"},
        {"Japanese", "夜間バックアップ", "夜間バックアップ"},
        {"Greek final sigma", "ΟΔΟΣ", "οδος"},
        {"Arabic-Indic digits", "نسخة ١٢", "نسخة-١٢"},
        {"symbols and emoji dropped", "Prod 🚀 $€ #1!", "prod---1"},
        {"dotted capital I", "İstanbul", "i\xCC\x87stanbul"},
    };
    for (const auto& c : cases) {
        BackupJob job;
        job.name = c.input;
        EXPECT_EQ(job.slug(), c.expected) << c.name;
    }
    // When no character is left, the job's id in lower case stands in, so the folder name is never
    // empty. A name of three spaces doesn't come here, since it already gives three hyphens.
    for (const char* empty : {"", "./*!?", "🚀"}) {
        BackupJob job;
        // Parsed from capitals to show that the fallback is lower-cased.
        job.id = *UUID::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
        job.name = empty;
        EXPECT_EQ(job.slug(), "abcdef01-2345-4678-89ab-cdef01234567") << "name '" << empty << "'";
    }
}

// Names whose slug passes 255 bytes get a folder name within the limit: cut at a character,
// ended by the job's id (unique to the job, the same at every run); every shorter slug is as before.
TEST(BackupJob, LongSlugsFitOneFolderName) {
    // Builds names from multi-byte characters; times counts characters, while the slug limit
    // counts bytes.
    auto repeated = [](const std::string& piece, int times) {
        std::string s;
        for (int i = 0; i < times; ++i) s += piece;
        return s;
    };
    const auto id = *UUID::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
    // A hyphen and the 36 characters of the id make 37 bytes, so a cut name keeps at most 255 - 37
    // = 218 bytes. Two-byte letters fill that exactly with 109. Three-byte letters fit 72 times,
    // which is 216 bytes, and the 2 bytes left over stay unused rather than hold part of a letter:
    // 253 bytes in all.
    const std::string tail = "-abcdef01-2345-4678-89ab-cdef01234567";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"255 bytes kept", std::string(255, 'a'), std::string(255, 'a')},
        {"256 bytes cut", std::string(256, 'a'), std::string(218, 'a') + tail},
        {"300 characters", std::string(300, 'N'), std::string(218, 'n') + tail},
        {"two-byte letters cut between them", repeated("\xC3\xA9", 150),
         repeated("\xC3\xA9", 109) + tail},  // é
        {"three-byte letters cut between them", repeated("\xE5\xA4\x9C", 100),
         repeated("\xE5\xA4\x9C", 72) + tail},  // 夜
    };
    for (const auto& c : cases) {
        BackupJob job;
        job.id = id;
        job.name = c.input;
        const std::string slug = job.slug();
        EXPECT_EQ(slug, c.expected) << c.name;
        EXPECT_LE(slug.size(), BackupJob::maxSlugBytes) << c.name;
        // A second call must give the same name, or a later run would miss the folder of an
        // earlier one.
        EXPECT_EQ(job.slug(), slug) << c.name;
    }
    // Both names are cut to the same 218 bytes, so only the ids at the end keep the two folders
    // apart.
    BackupJob a, b;
    a.name = b.name = std::string(300, 'x');
    a.id = UUID::random();
    b.id = UUID::random();
    EXPECT_NE(a.slug(), b.slug()) << "two jobs of one long name share a folder";
}

// A trailing slash on the local destination isn't doubled. In a cloud prefix, empty pieces are
// dropped: "/backups//prod/" becomes backups/prod, and the bucket of the same name comes before
// it. The local destination plays no part once a target is set.
TEST(BackupJob, DestinationLabel) {
    struct Case {
        const char* name;
        const char* destination;
        std::optional<std::string> prefix;  // a cloud target with this prefix, bucket "backups"
        const char* expected;
    } cases[] = {
        {"local", "/Volumes/Backup", std::nullopt, "/Volumes/Backup/nightly"},
        {"local, trailing slash", "/Volumes/Backup/", std::nullopt, "/Volumes/Backup/nightly"},
        {"bucket root", "/Volumes/Backup", "", "s3://backups/nightly"},
        {"bucket prefix", "/Volumes/Backup", "team/db", "s3://backups/team/db/nightly"},
        {"messy prefix", "/x", "/backups//prod/", "s3://backups/backups/prod/nightly"},
        {"only slashes", "/x", "///", "s3://backups/nightly"},
    };
    for (const auto& c : cases) {
        BackupJob job;
        job.name = "Nightly";
        job.destination = c.destination;
        // An empty prefix still makes a target, at the root of the bucket; only a missing one
        // leaves the job local.
        if (c.prefix)
            job.cloud = CloudTarget{UUID{}, CloudTarget::Provider::r2, "backups", *c.prefix, "", "", ""};
        EXPECT_EQ(job.destinationLabel(), c.expected) << c.name;
    }
}

// Unknown keys are ignored both beside the case name and inside its values, so a note next to
// instance doesn't count as a second case.
TEST(BackupScope, JSONForm) {
    struct Case {
        const char* name;
        const char* json;
        BackupScope expected;
    } cases[] = {
        {"instance", R"({"instance": {}})", BackupScope::instance()},
        {"instance with a note", R"({"instance": {}, "note": 1})", BackupScope::instance()},
        {"schemas", R"({"schemas": {"_0": ["a", "b"]}})", BackupScope::schemas({"a", "b"})},
        {"no schemas", R"({"schemas": {"_0": []}})", BackupScope::schemas({})},
        {"tables", R"({"tables": {"schema": "shop", "tables": ["t"], "x": 1}})",
         BackupScope::tables("shop", {"t"})},
    };
    for (const auto& c : cases) {
        BackupScope s = Json::parse(c.json).get<BackupScope>();
        EXPECT_EQ(s, c.expected) << c.name;
        // Compared as values, since the ignored extra keys aren't kept.
        EXPECT_EQ(Json(s).get<BackupScope>(), s) << c.name;
    }
    // The round trips above would pass with any consistent form, so these checks fix the exact
    // keys, including _0 for the unnamed list of schemas.
    EXPECT_EQ(Json(BackupScope::schemas({"a"})), Json::parse(R"({"schemas":{"_0":["a"]}})"));
    EXPECT_EQ(Json(BackupScope::instance()), Json::parse(R"({"instance":{}})"));
    EXPECT_EQ(Json(BackupScope::tables("s", {"t"})),
              Json::parse(R"({"tables":{"schema":"s","tables":["t"]}})"));
}

TEST(BackupScope, RejectsBadForms) {
    struct Case {
        const char* name;
        const char* json;
        // Only known case names are counted: an unknown name alone counts as none and gives the
        // same message as an empty object. Once exactly one is found, trouble in its values gives
        // another error, as does input that isn't an object.
        bool keyCount;  // fails with the key-count message
    } cases[] = {
        {"empty", R"({})", true},
        {"two cases", R"({"instance": {}, "schemas": {"_0": []}})", true},
        {"unknown case", R"({"server": {}})", true},
        {"instance null", R"({"instance": null})", false},
        {"instance true", R"({"instance": true})", false},
        {"schemas without _0", R"({"schemas": {}})", false},
        {"schemas not strings", R"({"schemas": {"_0": [1]}})", false},
        {"tables without schema", R"({"tables": {"tables": []}})", false},
        {"tables not a list", R"({"tables": {"schema": "s", "tables": "t"}})", false},
        {"not an object", R"(["instance"])", false},
    };
    for (const auto& c : cases) {
        try {
            Json::parse(c.json).get<BackupScope>();
            // Reached only if decoding succeeded. It records a failure without throwing, so the
            // loop goes on to the next case.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const Json::exception& e) {
            bool countMessage = std::string(e.what()).find("Invalid number of keys found, expected one.") !=
                                std::string::npos;
            EXPECT_EQ(countMessage, c.keyCount) << c.name << ": " << e.what();
        }
    }
}

// A single schema is shown by its name, any other number as a count, zero included. Tables are
// counted even when there is one, and only that one takes the singular.
TEST(BackupScope, Summary) {
    struct Case {
        BackupScope scope;
        const char* expected;
    } cases[] = {
        {BackupScope::instance(), "Entire server"},
        {BackupScope::schemas({"shop"}), "shop"},
        {BackupScope::schemas({"a", "b"}), "2 databases"},
        {BackupScope::schemas({}), "0 databases"},
        {BackupScope::tables("shop", {"t"}), "1 table in shop"},
        {BackupScope::tables("shop", {"a", "b", "c"}), "3 tables in shop"},
        {BackupScope::tables("shop", {}), "0 tables in shop"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.scope.summary(), c.expected);
}

// An empty object must give the same options as a default-constructed value, so the defaults for
// decoding and for new jobs can't drift apart.
TEST(DumpOptions, DefaultsFillMissingKeys) {
    DumpOptions empty = Json::object().get<DumpOptions>();
    EXPECT_EQ(empty.threads, 0);
    EXPECT_EQ(empty.compression, Compression::zstd);
    EXPECT_EQ(empty.compressionLevel, 1);
    EXPECT_EQ(empty.bytesPerChunk, "64M");
    EXPECT_TRUE(empty.consistent);
    EXPECT_FALSE(empty.skipConsistencyChecks);
    EXPECT_TRUE(empty.includeUsers && empty.includeRoutines && empty.includeEvents && empty.includeTriggers);
    EXPECT_TRUE(empty.checksum);
    EXPECT_EQ(empty.maxRate, "");
    EXPECT_TRUE(empty.excludeTables.empty());
    EXPECT_EQ(empty, DumpOptions{});

    // Here a null means the default, unlike the required keys of a job, and an unknown key is
    // ignored.
    DumpOptions eight =
        Json::parse(R"({"threads": 8, "maxRate": null, "future": "ignored"})").get<DumpOptions>();
    DumpOptions expected;
    expected.threads = 8;
    EXPECT_EQ(eight, expected);

    // Lenient only about what is absent: a value that is present with the wrong type or an unknown
    // name throws, and the compression name must match in case.
    for (const char* bad :
         {R"({"compression": "lz4"})", R"({"compression": "ZSTD"})", R"({"threads": "8"})",
          R"({"consistent": "yes"})", R"({"excludeTables": "a"})", R"({"bytesPerChunk": 64})"})
        EXPECT_ANY_THROW(Json::parse(bad).get<DumpOptions>()) << bad;
}

TEST(DumpOptions, EncodesAllThirteenKeys) {
    DumpOptions o;
    o.compression = Compression::none;
    o.excludeTables = {"shop.log"};
    o.skipConsistencyChecks = true;
    Json j = o;
    // Values equal to their defaults are written too, so the file keeps its meaning should a
    // default change later.
    EXPECT_EQ(j.size(), 13u);
    EXPECT_EQ(j["compression"], "none");
    EXPECT_EQ(j["skipConsistencyChecks"], true);
    EXPECT_EQ(j.get<DumpOptions>(), o);
    // Fixes the order of the list as well as its members.
    EXPECT_EQ(allCases<Compression>(),
              (std::vector<Compression>{Compression::zstd, Compression::gzip, Compression::none}));
}

TEST(DumpOptions, ResolvedThreads) {
    DumpOptions o;
    o.threads = 6;
    EXPECT_EQ(o.resolvedThreads(), 6);
    // Zero or less means automatic: the processor count, but at least 4. With 2 processors that
    // gives 4, with 16 it gives 16.
    const std::int64_t automatic = std::max<std::int64_t>(4, activeProcessorCount());
    for (std::int64_t t : {0, -1}) {
        o.threads = t;
        EXPECT_EQ(o.resolvedThreads(), automatic);
    }
}

}  // namespace
}  // namespace quarn
