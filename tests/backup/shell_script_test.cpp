#include "core/backup/shell_script.h"

#include "support/harness.h"

namespace quarn {
namespace {

using Json = nlohmann::json;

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
        {"nested", Json{{"z", Json::array({"p/q"})}, {"m", Json{{"k", false}}}}, R"({"m":{"k":false},"z":["p/q"]})"},
        {"bare integer", 42, "42"},
        {"invalid UTF-8 is replaced", std::string("a\xff"), "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellScript::json(c.value), c.expected) << c.name;
}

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
    EXPECT_EQ(ShellScript::wrap(Json::object(), "f()").substr(0, 17), "const opts = {};\n");
}

TEST(ShellScript, ImportTable) {
    EXPECT_EQ(ShellScript::importTable("/data/in \"1\".csv", "shop", "orders", "csv", true, {"a", "b"}, false, 0),
              "const opts = {\"columns\":[\"a\",\"b\"],\"dialect\":\"csv\",\"replaceDuplicates\":false,"
              "\"schema\":\"shop\",\"showProgress\":true,\"skipRows\":1,\"table\":\"orders\",\"threads\":1};\n"
              "try {\n"
              "  util.importTable(\"/data/in \\\"1\\\".csv\", opts);\n"
              "  println(\"QUARN_RESULT_OK\");\n"
              "} catch (e) {\n"
              "  println(\"QUARN_ERROR \" + (e.message || String(e)));\n"
              "  throw e;\n"
              "}\n");
    const auto noColumns = ShellScript::importTable("/f.tsv", "s", "t", "tsv", false, {}, true, 8);
    EXPECT_EQ(noColumns.substr(0, noColumns.find('\n')),
              "const opts = {\"dialect\":\"tsv\",\"replaceDuplicates\":true,\"schema\":\"s\",\"showProgress\":true,"
              "\"skipRows\":0,\"table\":\"t\",\"threads\":8};");
}

}  // namespace
}  // namespace quarn
