// The launchd layer: XML property lists read back by real readers, and running the launchctl program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/launchctl.h"
#include "platform/process.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace L = platform::Launchctl;

struct Output {
    int status = -1;
    std::string out;
};

// Both output streams land in one string, so a failing tool's error text is there to print. The
// callbacks hold a reference to the local result, which is why the child is waited for before
// returning.
Output capture(const std::string& program, std::vector<std::string> args) {
    Output result;
    platform::Process::Options o;
    o.program = program;
    o.arguments = std::move(args);
    o.input = platform::Process::Stdio::null;
    o.onOutput = [&](std::string_view chunk) { result.out.append(chunk); };
    o.onError = [&](std::string_view chunk) { result.out.append(chunk); };
    auto child = platform::Process::spawn(std::move(o));
    auto status = child->wait();
    // Follows the shell convention: exit code 3 stays 3, while death by signal 9 becomes 137.
    result.status = status.signal ? 128 + status.signal : status.code;
    return result;
}

// What Python's plistlib reads from the file, as JSON.
nlohmann::json readWithPlistlib(const std::filesystem::path& file) {
    // The path is passed as an argument and not pasted into the script, so it needs no Python
    // quoting. FMT_XML makes plistlib reject a binary property list.
    auto r = capture("/usr/bin/python3",
                     {"-c",
                      "import json, plistlib, sys\n"
                      "with open(sys.argv[1], 'rb') as f: v = plistlib.load(f, fmt=plistlib.FMT_XML)\n"
                      "print(json.dumps(v, ensure_ascii=False))",
                      file.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    return nlohmann::json::parse(r.out);
}

TEST(PropertyListXML, ReadBackByPlistlibAndXmllint) {
    struct Case {
        const char* name;
        nlohmann::json value;
    };
    // Big is the largest signed 64-bit integer. The trailing \r survives only if written as a
    // character reference, because XML parsers turn a raw carriage return into a newline.
    const Case cases[] = {
        {"markup and non-ASCII",
         {{"Label", "a & b < c > d \"e\" 'f'"}, {"Path", "/Users/zoë/Tööls/日本/quarn-cli"}}},
        {"types", {{"B", false}, {"T", true}, {"I", 21600}, {"N", -5}, {"Big", 9223372036854775807LL}}},
        {"nesting",
         {{"A", {"x", "y"}},
          {"D", {{"Hour", 7}, {"Minute", 30}}},
          {"E", nlohmann::json::object()},
          {"L", nlohmann::json::array()}}},
        {"empty string and control whitespace", {{"S", ""}, {"W", "tab\tline\nend\r"}}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        auto file = dir / "case.plist";
        platform::writeFileAtomically(file, L::propertyListXML(c.value));
        // xmllint checks only that the XML is well formed; the values are compared through
        // plistlib below.
        EXPECT_EQ(capture("/usr/bin/xmllint", {"--noout", file.string()}).status, 0) << c.name;
        auto back = readWithPlistlib(file);
        EXPECT_EQ(back, c.value) << c.name;
    }
}

TEST(PropertyListXML, RefusesWhatAPropertyListCannotHold) {
    struct Case {
        const char* name;
        nlohmann::json value;
    };
    // nlohmann::json accepts malformed UTF-8 when a value is built, so the refusal has to come
    // from propertyListXML. "k\xc3" ends in the middle of a two-byte sequence, and XML 1.0 cannot
    // hold \x01 even as a character reference.
    const Case cases[] = {
        {"invalid UTF-8", {{"P", "bad \xff byte"}}},
        {"control character", {{"P", std::string("nul \x01 here")}}},
        {"null", {{"P", nullptr}}},
        {"real number", {{"P", 1.5}}},
        {"invalid UTF-8 key", {{"k\xc3", "v"}}},
    };
    for (const auto& c : cases) EXPECT_THROW(L::propertyListXML(c.value), std::invalid_argument) << c.name;
}

TEST(Launchctl, RunsTheProgramAndReportsItsStatus) {
    test::TempDir dir;
    auto log = dir / "calls.log";
    auto standIn = dir / "launchctl";
    // printf repeats its format for each argument, so the bars show where arguments begin and end,
    // and each call logs one line. The noise on both streams must not affect the reported status.
    // The script needs mode 0755 to be run directly.
    platform::writeFileAtomically(standIn,
                                  "#!/bin/sh\nprintf '%s|' \"$@\" >>'" + log.string() + "'\necho >>'" +
                                      log.string() + "'\necho noise; echo noise >&2\nexit 3\n",
                                  0755);
    // The program path is shared by the whole process, and the next test expects its default, so
    // it is put back before the end.
    auto saved = L::program();
    L::setProgram(standIn);
    EXPECT_EQ(L::run({"bootout", "gui/1/app.quarn.backup.x"}), 3);
    // A program that cannot be started is reported as -1, not as an exception.
    L::setProgram(dir / "missing");
    EXPECT_EQ(L::run({"bootout", "x"}), -1);
    L::setProgram(saved);
    EXPECT_EQ(*platform::readFile(log), "bootout|gui/1/app.quarn.backup.x|\n");
}

TEST(Launchctl, DefaultsAndFolders) {
    EXPECT_EQ(L::program(), "/bin/launchctl");
    EXPECT_EQ(L::domain(), "gui/" + std::to_string(::getuid()));
    test::TempDir dir;
    // HOME changes while the process runs, so agentsFolder has to read it on the call.
    test::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(L::agentsFolder(), dir / "Library" / "LaunchAgents");
}

}  // namespace
}  // namespace quarn
