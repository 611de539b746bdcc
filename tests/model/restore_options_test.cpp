/*
 * Checks the JSON form of RestoreOptions and the two values worked out from it, the target schemas
 * and the thread count. One literal record serves as the base: it is decoded and encoded whole,
 * then copied and spoiled one key at a time to show what is refused.
 */
#include "core/model/restore_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/model/backup_job.h"
#include "core/model/record_support.h"

namespace quarn {
namespace {

// Must hold a valid value for each of the twelve keys. The key loop below walks this text, so a
// key missing here would also go untested there.
const char* kOptions = R"({
  "analyzeTables" : true,
  "deferIndexes" : "fulltext",
  "ignoreExistingObjects" : false,
  "ignoreVersion" : true,
  "includeSchemas" : [
    "a",
    "b"
  ],
  "loadUsers" : false,
  "replaceExisting" : true,
  "safetyBackupFolder" : "\/tmp\/safety",
  "skipBinlog" : true,
  "startOver" : false,
  "targetSchema" : "",
  "threads" : 6
})";

TEST(RestoreOptions, DecodesAndEncodesAllTwelveKeys) {
    RestoreOptions o = Json::parse(kOptions).get<RestoreOptions>();
    // Filled by position in member order, so inserting or moving a member in the struct shifts
    // these values.
    RestoreOptions expected{6,          "",   DeferIndexes::fulltext, true, true, true, false, false, false,
                            {"a", "b"}, true, "/tmp/safety"};
    EXPECT_EQ(o, expected);
    Json j = o;
    EXPECT_EQ(j.size(), 12u);
    EXPECT_EQ(j.get<RestoreOptions>(), o);
    // With an empty targetSchema the included schemas are the targets. Once it is set, it replaces
    // the list instead of adding to it, so "shop" comes back alone.
    EXPECT_EQ(o.targetSchemas(), (std::vector<std::string>{"a", "b"}));
    o.targetSchema = "shop";
    EXPECT_EQ(o.targetSchemas(), (std::vector<std::string>{"shop"}));

    RestoreOptions fresh;
    Json freshJSON = fresh;
    EXPECT_EQ(freshJSON["replaceExisting"], false);
    EXPECT_EQ(freshJSON["safetyBackupFolder"], "");
}

// Defaults in the struct do not help a stored record: a missing or null key throws. Unknown keys
// are ignored, which lets a record with additional keys still load.
TEST(RestoreOptions, EveryKeyIsRequired) {
    const Json base = Json::parse(kOptions);
    for (const auto& [key, value] : base.items()) {
        // Works on a copy, since erasing from base would disturb the loop running over it.
        Json missing = base;
        missing.erase(key);
        EXPECT_ANY_THROW(missing.get<RestoreOptions>()) << "without " << key;
        Json null = base;
        null[key] = nullptr;
        EXPECT_ANY_THROW(null.get<RestoreOptions>()) << key << " null";
    }
    for (const char* bad : {"FULLTEXT", "none"}) {
        Json j = base;
        j["deferIndexes"] = bad;
        EXPECT_ANY_THROW(j.get<RestoreOptions>()) << bad;
    }
    Json extra = base;
    extra["future"] = 1;
    EXPECT_NO_THROW(extra.get<RestoreOptions>());
}

// A positive count is taken as it is. Zero or less means automatic: the processor count, but at
// least four, so 2 processors give 4 threads and 16 give 16.
TEST(RestoreOptions, ResolvedThreads) {
    RestoreOptions o;
    o.threads = 6;
    EXPECT_EQ(o.resolvedThreads(), 6);
    o.threads = 0;
    // The explicit type is needed because std::max takes two arguments of one type and a plain 4
    // is an int.
    EXPECT_EQ(o.resolvedThreads(), std::max<std::int64_t>(4, activeProcessorCount()));
    o.threads = -1;
    EXPECT_EQ(o.resolvedThreads(), std::max<std::int64_t>(4, activeProcessorCount()));
    EXPECT_EQ(allCases<DeferIndexes>(),
              (std::vector<DeferIndexes>{DeferIndexes::off, DeferIndexes::fulltext, DeferIndexes::all}));
}

}  // namespace
}  // namespace quarn
