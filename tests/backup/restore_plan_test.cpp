// Restore planning without a server: target lists, replacement lists, name suggestions and the name
// rule, progress-file names, the binary-log privilege test and the import's thread count.
#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/import_engine.h"
#include "core/backup/restore_engine.h"
#include "core/backup/restore_planner.h"
#include "core/storage/quarn_paths.h"
#include "support/harness.h"

namespace quarn {
namespace {

using Names = std::vector<std::string>;

RestoreOptions withTargets(std::string target, Names include) {
    RestoreOptions o;
    o.targetSchema = std::move(target);
    o.includeSchemas = std::move(include);
    return o;
}

TEST(RestorePlanner, TargetSchemas) {
    struct Case {
        const char* name;
        RestoreOptions options;
        Names dump;
        Names expected;
    } cases[] = {
        {"target schema wins", withTargets("copy", {"a"}), {"a", "b"}, {"copy"}},
        {"included schemas", withTargets("", {"a", "b"}), {"a", "b", "c"}, {"a", "b"}},
        {"the dump's own list", withTargets("", {}), {"x", "y"}, {"x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreEngine::targetSchemas(c.dump, c.options), c.expected);
    }
}

TEST(RestorePlanner, ReplaceListHoldsOnlyExistingSchemasOfTheDumpAndNoSystemSchema) {
    std::map<std::string, TargetSchemaInfo> existing = {
        {"sales", {"sales", 2, 10}}, {"hr", {"hr", 0, 0}},     {"mysql", {"mysql", 30, 1}},
        {"sys", {"sys", 1, 1}},      {"copy", {"copy", 1, 1}}, {"other", {"other", 1, 1}},
    };
    struct Case {
        const char* name;
        RestoreOptions options;
        Names dump;
        Names expected;
    } cases[] = {
        {"dump list in the target's letter case",
         withTargets("", {}),
         {"Sales", "hr", "new"},
         {"Sales", "hr"}},
        {"included names outside the dump are never dropped",
         withTargets("", {"sales", "other"}),
         {"sales"},
         {"sales"}},
        {"system schemas stay", withTargets("", {}), {"mysql", "sys", "sales"}, {"sales"}},
        {"a target schema receives the dump", withTargets("copy", {}), {"sales"}, {"copy"}},
        {"a system schema as target stays", withTargets("mysql", {}), {"sales"}, {}},
        {"an empty dump writes nothing", withTargets("copy", {}), {}, {}},
        {"nothing existing", withTargets("", {}), {"new"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreEngine::replaceList(c.dump, c.options, existing), c.expected);
    }
}

TEST(RestorePlanner, ReplaceListComparesNamesAsTheServerDoes) {
    const ServerSchemas exact{{"p_a", "P_A", "Other", "mysql"}, false};
    const ServerSchemas folding{{"p_a", "other"}, true};
    struct Case {
        const char* name;
        const ServerSchemas& server;
        RestoreOptions options;
        Names dump;
        Names expected;
    } cases[] = {
        {"an included name the dump spells otherwise", exact, withTargets("", {"P_A"}), {"p_a"}, {}},
        {"the dump's own spelling", exact, withTargets("", {}), {"p_a"}, {"p_a"}},
        {"the other spelling of a case-sensitive server", exact, withTargets("", {}), {"P_A"}, {"P_A"}},
        {"no schema in another letter case", exact, withTargets("", {}), {"other"}, {}},
        {"a server that ignores letter case",
         folding,
         withTargets("", {}),
         {"Other", "P_A"},
         {"Other", "P_A"}},
        {"the load's filter stays exact", folding, withTargets("", {"P_A"}), {"p_a"}, {}},
        {"one name once", folding, withTargets("", {}), {"p_a", "P_A"}, {"p_a"}},
        {"a target schema", exact, withTargets("Other", {"p_a"}), {"p_a", "x"}, {"Other"}},
        {"a system schema", exact, withTargets("", {}), {"mysql"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreEngine::replaceList(c.dump, c.options, c.server), c.expected);
    }
}

TEST(RestorePlanner, ReplacementRefusedWhenTheLoadCouldNotRunAsAsked) {
    struct Case {
        const char* name;
        RestoreOptions options;
        Names dump;
        std::optional<std::string> expected;
    } cases[] = {
        {"the dump as it is", withTargets("", {}), {"a", "b"}, std::nullopt},
        {"included schemas of the dump", withTargets("", {"b"}), {"a", "b"}, std::nullopt},
        {"an included schema the dump lacks",
         withTargets("", {"A", "b", "c"}),
         {"a", "b"},
         "The dump does not hold A, c, so nothing was replaced."},
        {"a target schema for one schema", withTargets("copy", {}), {"a"}, std::nullopt},
        {"a target schema for one included schema", withTargets("copy", {"b"}), {"a", "b"}, std::nullopt},
        {"a target schema for two schemas",
         withTargets("copy", {}),
         {"a", "b"},
         "A target schema takes exactly one schema of the dump, but 2 would be loaded, so nothing was "
         "replaced: include only the schema to load."},
        {"a target schema for an empty dump",
         withTargets("copy", {}),
         {},
         "A target schema takes exactly one schema of the dump, but 0 would be loaded, so nothing was "
         "replaced: include only the schema to load."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreEngine::replacementRefusal(c.dump, c.options), c.expected);
    }
}

TEST(RestorePlanner, SuggestedName) {
    struct Case {
        const char* name;
        std::string given;
        std::set<std::string> existing;
        std::string expected;
    } cases[] = {
        {"free", "shop", {}, "shop"},
        {"taken in another case", "shop", {"SHOP"}, "shop_restored"},
        {"counter", "shop", {"shop", "shop_restored", "Shop_Restored_2"}, "shop_restored_3"},
        {"keeps the letter case", "Sales", {"sales"}, "Sales_restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestorePlanner::suggestedName(c.given, c.existing), c.expected);
    }
}

TEST(RestorePlanner, NameRule) {
    struct Case {
        const char* name;
        std::string input;
        bool valid;
    } cases[] = {
        {"empty", "", false},
        {"64 characters", std::string(64, 'a'), true},
        {"65 characters", std::string(65, 'a'), false},
        {"64 accented letters in 128 bytes",
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\xC3\xA9";
             return s;
         }(),
         true},
        {"64 combined characters",
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "e\xCC\x81";
             return s;
         }(),
         true},
        {"dot", "my.db", false},
        {"slash", "my/db", false},
        {"backslash", "my\\db", false},
        {"leading space", " db", false},
        {"trailing tab", "db\t", false},
        {"trailing no-break space", "db\xC2\xA0", false},
        {"inner space", "my db", true},
        {"hyphen and underscore", "my-db_1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestorePlanner::isValidName(c.input), c.valid);
    }
}

TEST(RestoreEngine, BinlogPrivilegeError) {
    struct Case {
        const char* name;
        std::string message;
        bool expected;
    } cases[] = {
        {"sql_log_bin", "'SET sql_log_bin=0' failed with error: MySQL Error 1227", true},
        {"1227 with the privilege", "MySQL Error 1227 (42000): needs SESSION_VARIABLES_ADMIN", true},
        {"1227 with the privilege in lower case", "error 1227: session_variables_admin", true},
        {"1227 alone", "MySQL Error 1227 (42000): Access denied; you need the SUPER privilege", false},
        {"upper-case name without 1227", "SQL_LOG_BIN can't be set", false},
        {"other", "Lost connection", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreEngine::isBinlogPrivilegeError(c.message), c.expected);
    }
}

TEST(RestoreEngine, ProgressFileNamesOneDumpServerAndTarget) {
    test::TempDir home;
    QuarnPaths::setRoot(home / "data");
    ConnectionProfile p;
    p.host = "db.example";
    p.port = 3306;
    RestoreOptions o;
    const auto file = RestoreEngine::progressFile("/dumps/shop/2025", p, o);
    EXPECT_EQ(file.parent_path(), QuarnPaths::restoreProgress());
    const std::string name = file.filename().string();
    ASSERT_EQ(name.size(), 24u + 5u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 24u);
    EXPECT_TRUE(name.ends_with(".json"));

    EXPECT_EQ(RestoreEngine::progressFile("/dumps/./shop/x/../2025/", p, o), file) << "standardized path";
    RestoreOptions other = o;
    other.targetSchema = "copy";
    EXPECT_NE(RestoreEngine::progressFile("/dumps/shop/2025", p, other), file);
    ConnectionProfile otherPort = p;
    otherPort.port = 3307;
    EXPECT_NE(RestoreEngine::progressFile("/dumps/shop/2025", otherPort, o), file);

    // The key text is "<dump>|<host>:<port>|<target>", hashed with SHA-256.
    EXPECT_EQ(name, "10845c27db7e7e2dc56c19c0.json");  // sha256sum of the key text, first 24 digits

    EXPECT_FALSE(RestoreEngine::canResume("/dumps/shop/2025", p, o));
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file).flush(); }
    EXPECT_FALSE(RestoreEngine::canResume("/dumps/shop/2025", p, o)) << "an empty file does not count";
    { std::ofstream(file) << "{}\n"; }
    EXPECT_TRUE(RestoreEngine::canResume("/dumps/shop/2025", p, o));
}

TEST(ImportEngine, ThreadsHeldToTwoToEight) {
    struct Case {
        std::int64_t cores;
        int expected;
    } cases[] = {{1, 2}, {2, 2}, {4, 4}, {8, 8}, {12, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cores);
        EXPECT_EQ(ImportEngine::threads(c.cores), c.expected);
    }
}

}  // namespace
}  // namespace quarn
