/*
 * Pins the JavaScript text generated for MySQL Shell, from single JSON values up to whole import,
 * dump and load scripts. Short scripts are compared with literals here, longer ones with golden
 * files that can be rewritten on request. The scripts declare their options on the first line, so
 * some tests cut that line off and compare or parse it alone. dumpOptions() and cloud() supply the
 * common starting values, which the cases copy and then change.
 */
#include "core/backup/shell_script.h"

#include "support/harness.h"

namespace quarn {
namespace {

using Json = nlohmann::json;

// The text is compared character by character. Sorted keys and the lack of blanks keep a script
// the same from run to run, without which the golden files couldn't work.
TEST(ShellScript, Json) {
    struct Case {
        const char* name;
        Json value;
        std::string expected;
    } cases[] = {
        {"solidus and quote", "/a\"b", R"("/a\"b")"},
        {"line feed and control", "a\nb\x01", R"("a\nb\u0001")"},
        {"backslash", "C:\\x", R"("C:\\x")"},
        {"non-ASCII as UTF-8", "Gr\u00FC\u00DFe \u65E5\u672C", "\"Gr\u00FC\u00DFe \u65E5\u672C\""},
        {"sorted keys, compact", Json{{"b", true}, {"a", 1}}, R"({"a":1,"b":true})"},
        {"list", Json::array({"x", "y"}), R"(["x","y"])"},
        {"nested", Json{{"z", Json::array({"p/q"})}, {"m", Json{{"k", false}}}},
         R"({"m":{"k":false},"z":["p/q"]})"},
        {"bare integer", 42, "42"},
        {"invalid UTF-8 is replaced", std::string("a\xff"), "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellScript::json(c.value), c.expected) << c.name;
}

// The OK marker is printed after the call has returned, so a call that throws never reaches it.
// The catch block prints the error marker and throws again, so the error isn't swallowed.
// String(e) covers thrown values that have no message.
TEST(ShellScript, Wrap) {
    EXPECT_EQ(ShellScript::wrap(Json{{"threads", 2}}, "util.dumpInstance(\"/x\", opts)"),
              "const opts = {\"threads\":2};\n"
              "try {\n"
              "  util.dumpInstance(\"/x\", opts);\n"
              "  println(\"QUARN_RESULT_OK\");\n"
              "} catch (e) {\n"
              "  println(\"QUARN_ERROR \" + (e.message || String(e)));\n"
              "  throw e;\n"
              "}\n");
    // 17 is the length of the expected line: 13 for "const opts = ", 3 for "{};" and 1 for the
    // line feed. Without options, opts is still declared, because the call may name it.
    EXPECT_EQ(ShellScript::wrap(Json::object(), "f()").substr(0, 17), "const opts = {};\n");
}

// The first call's true gives skipRows 1, and its thread count of 0 becomes 1. The quotes in the
// path must be escaped, or they would end the JavaScript string early.
TEST(ShellScript, ImportTable) {
    EXPECT_EQ(
        ShellScript::importTable("/data/in \"1\".csv", "shop", "orders", "csv", true, {"a", "b"}, false, 0),
        "const opts = {\"columns\":[\"a\",\"b\"],\"dialect\":\"csv\",\"replaceDuplicates\":false,"
        "\"schema\":\"shop\",\"showProgress\":true,\"skipRows\":1,\"table\":\"orders\",\"threads\":1};\n"
        "try {\n"
        "  util.importTable(\"/data/in \\\"1\\\".csv\", opts);\n"
        "  println(\"QUARN_RESULT_OK\");\n"
        "} catch (e) {\n"
        "  println(\"QUARN_ERROR \" + (e.message || String(e)));\n"
        "  throw e;\n"
        "}\n");
    // The opposite choices: false gives skipRows 0, an empty column list leaves out the "columns"
    // key, and 8 threads stay 8.
    const auto noColumns = ShellScript::importTable("/f.tsv", "s", "t", "tsv", false, {}, true, 8);
    EXPECT_EQ(
        noColumns.substr(0, noColumns.find('\n')),
        "const opts = {\"dialect\":\"tsv\",\"replaceDuplicates\":true,\"schema\":\"s\",\"showProgress\":true,"
        "\"skipRows\":0,\"table\":\"t\",\"threads\":8};");
}

}  // namespace
}  // namespace quarn

// ---- dump and load scripts against golden files in tests/fixtures/shell --------------------------

#include <thread>

#include "core/model/backup_job.h"
#include "core/model/cloud_target.h"
#include "core/model/restore_options.h"
#include "platform/files.h"

namespace quarn {
namespace {

// A change here reaches the dump cases that start from these values, and so may need new golden
// files.
DumpOptions dumpOptions() {
    DumpOptions o;
    o.threads = 8;
    o.compression = Compression::zstd;
    o.compressionLevel = 3;
    o.bytesPerChunk = "64M";
    o.consistent = true;
    o.skipConsistencyChecks = false;
    o.includeUsers = true;
    o.includeRoutines = true;
    o.includeEvents = false;
    o.includeTriggers = true;
    o.checksum = true;
    return o;
}

// The endpoint also picks the provider: empty means s3, anything else means custom.
CloudTarget cloud(std::string endpoint) {
    CloudTarget t;
    // parse() gives an optional that is used unchecked, so this literal has to stay a valid UUID.
    t.id = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    t.provider = endpoint.empty() ? CloudTarget::Provider::s3 : CloudTarget::Provider::custom;
    t.bucket = "backups";
    t.prefix = "team/";
    t.region = "eu-west-1";
    t.endpoint = std::move(endpoint);
    t.accessKeyID = "AKIDEXAMPLE";
    return t;
}

struct Golden {
    // Also the name of the golden file, without ".js", so it must be unique among the cases.
    const char* name;
    std::string script;
};

std::vector<Golden> goldenCases() {
    std::vector<Golden> cases;
    cases.push_back({"dump_schemas",
                     ShellScript::dump(BackupScope::schemas({"shop"}), "/b/job/2024", dumpOptions(), {})});
    {
        auto o = dumpOptions();
        o.threads = 4;
        o.includeEvents = true;
        o.includeUsers = false;
        o.maxRate = "10M";
        // The quotes inside the second name check that table names are escaped in the option list.
        o.excludeTables = {"shop.logs", "crm.\"odd\""};
        cases.push_back(
            {"dump_instance",
             ShellScript::dump(BackupScope::instance(), "/Volumes/Backups/shop/2025-03-01T02-30-00", o, {})});
    }
    {
        auto o = dumpOptions();
        o.compression = Compression::none;
        o.bytesPerChunk = "";
        o.skipConsistencyChecks = true;
        o.excludeTables = {"shop.logs"};
        cases.push_back(
            {"dump_tables", ShellScript::dump(BackupScope::tables("shop", {"orders", "order items"}),
                                              "/tmp/dumps/t", o, {})});
    }
    {
        auto o = dumpOptions();
        o.compression = Compression::gzip;
        o.compressionLevel = 6;
        // Takes a custom endpoint, while load_cloud below passes an empty one; together they cover
        // both providers of cloud().
        cases.push_back({"dump_instance_cloud",
                         ShellScript::dump(BackupScope::instance(), "team/shop/2025-03-01T02-30-00", o,
                                           cloud("https://s3.example.test"))});
    }
    {
        RestoreOptions r;
        r.threads = 6;
        r.targetSchema = "shop_copy";
        r.deferIndexes = DeferIndexes::fulltext;
        r.analyzeTables = true;
        r.startOver = true;
        cases.push_back(
            {"load_local", ShellScript::load("/b/job/2024", "/data/restore-progress/p.json", r, {})});
    }
    {
        RestoreOptions r;
        r.threads = 2;
        r.deferIndexes = DeferIndexes::all;
        r.skipBinlog = true;
        r.ignoreVersion = true;
        r.ignoreExistingObjects = true;
        r.loadUsers = true;
        r.includeSchemas = {"shop", "crm"};
        cases.push_back(
            {"load_cloud", ShellScript::load("team/shop/2025-03-01T02-30-00", "/p/x.json", r, cloud(""))});
    }
    return cases;
}

TEST(ShellScript, GoldenScripts) {
    const auto folder = test::sourceDir() / "tests/fixtures/shell";
    const bool update = test::env("QUARN_UPDATE_GOLDEN").has_value();
    for (const auto& c : goldenCases()) {
        const auto file = folder / (std::string(c.name) + ".js");
        // The file is written before it is read back, so an update run records the scripts rather
        // than checking them. A later run without the variable does the checking.
        if (update) platform::writeFileAtomically(file, c.script);
        EXPECT_EQ(platform::readFile(file).value_or("<missing>"), c.script) << c.name;
    }
}

TEST(ShellScript, DumpOptionObjects) {
    auto optsOf = [](const std::string& script) {
        auto line = script.substr(0, script.find('\n'));
        // Drops the 13 characters of "const opts = " and the closing semicolon, 14 in all. "const
        // opts = {};" has 16 characters, which leaves the 2 of "{}".
        return nlohmann::json::parse(line.substr(13, line.size() - 14));
    };
    const auto schemas = optsOf(ShellScript::dump(BackupScope::schemas({"shop"}), "/b", dumpOptions(), {}));
    // The exact count catches an extra key that no other check here would notice.
    EXPECT_EQ(schemas.size(), 10u);
    // The base options ask for users, but a dump of chosen schemas leaves that key out.
    EXPECT_FALSE(schemas.contains("users"));

    auto o = dumpOptions();
    o.compression = Compression::none;
    // A level set together with no compression must not show up in the value.
    o.compressionLevel = 9;
    EXPECT_EQ(optsOf(ShellScript::dump(BackupScope::instance(), "/b", o, {}))["compression"], "none");

    o.threads = 0;
    // Zero and negative counts both mean automatic: the number of hardware threads, but at least
    // 4. A machine with 2 gets 4, one with 16 gets 16. hardware_concurrency() may return 0 when
    // the number is unknown, which gives 4 as well.
    const std::int64_t cores = std::max<std::int64_t>(4, std::thread::hardware_concurrency());
    EXPECT_EQ(optsOf(ShellScript::dump(BackupScope::instance(), "/b", o, {}))["threads"], cores);
    o.threads = -3;
    EXPECT_EQ(optsOf(ShellScript::dump(BackupScope::instance(), "/b", o, {}))["threads"], cores);

    // A key that both the target and the base entries carry keeps the base entry's value.
    auto withCloud =
        optsOf(ShellScript::dump(BackupScope::tables("s", {"t"}), "p", dumpOptions(), cloud("")));
    EXPECT_EQ(withCloud["s3BucketName"], "backups");
    EXPECT_EQ(withCloud["s3Region"], "eu-west-1");
    // An empty endpoint leaves the key out instead of passing an empty string. Likewise, a dump of
    // chosen tables has no "routines" key, although the base options include routines.
    EXPECT_FALSE(withCloud.contains("s3EndpointOverride"));
    EXPECT_FALSE(withCloud.contains("routines"));

    // Default options: an unset target schema and an empty schema list must be absent from the
    // script.
    RestoreOptions r;
    const auto load = optsOf(ShellScript::load("/d", "/p", r, {}));
    EXPECT_FALSE(load.contains("schema"));
    EXPECT_FALSE(load.contains("includeSchemas"));
    EXPECT_EQ(load["analyzeTables"], "off");
    EXPECT_EQ(load["handleGrantErrors"], "ignore");
}

}  // namespace
}  // namespace quarn
