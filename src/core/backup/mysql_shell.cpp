/*
 * Finds a MySQL Shell executable that can run on this machine and asks it for its version. The
 * lookup gathers places in order of preference, and the first one that passes each test wins.
 * locate() reports failure by throwing, while the version functions turn a failed lookup or start
 * into an absent result.
 */
#include "core/backup/mysql_shell.h"

#include <mutex>

#include "core/backup/macho.h"
#include "core/storage/quarn_error.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "platform/utf8.h"

namespace quarn::MySQLShell {

namespace fs = std::filesystem;

const std::vector<fs::path>& candidates() {
    static const std::vector<fs::path> list = {
        "/opt/homebrew/bin/mysqlsh",
        "/usr/local/bin/mysqlsh",
        "/usr/local/mysql-shell/bin/mysqlsh",
        "/Applications/MySQL Shell.app/Contents/MacOS/mysqlsh",
        "/usr/bin/mysqlsh",
    };
    return list;
}

namespace {

using platform::isExecutableFile;

}  // namespace

fs::path locate(const std::vector<fs::path>& places, const fs::path& rosetta) {
    std::optional<fs::path> refused;
    for (const fs::path& place : places) {
        if (place.empty()) continue;
        std::error_code ec;
        fs::path resolved = fs::canonical(place, ec);
        // canonical() fails for a path that doesn't exist, so missing places are skipped here.
        // Links are resolved first so that the tests below see the real file.
        if (ec || !isExecutableFile(resolved)) continue;
        if (MachO::canRun(resolved, rosetta)) return resolved;
        // The search goes on after a refusal, so a runnable shell further down still wins. Only
        // the first refused path is kept, for the error.
        if (!refused) refused = resolved;
    }
    if (refused) throw QuarnError::shellWrongArchitecture(refused->string());
    throw QuarnError::shellNotFound();
}

fs::path locate() {
    std::vector<fs::path> places;
    try {
        if (auto setting = platform::UserDefaults::standard().string("mysqlshPath");
            setting && !setting->empty())
            places.emplace_back(*setting);
    } catch (const std::exception&) {
        // No preferences folder: the setting counts as absent.
    }
    // A variable that is set but empty adds an empty path, which the lookup skips.
    if (auto env = platform::environmentVariable("QUARN_MYSQLSH")) places.emplace_back(*env);
    for (const auto& c : candidates()) places.push_back(c);
    return locate(places, MachO::rosettaRuntime);
}

std::optional<std::string> versionOf(const fs::path& executable, std::chrono::milliseconds limit) {
    // The output callback refers to these two, so they are declared before the child and outlive
    // it.
    std::mutex m;
    std::string output;
    platform::Process::Options o;
    o.program = executable;
    o.arguments = {"--version"};
    o.input = platform::Process::Stdio::null;
    o.errorToOutput = true;
    // Read while the child runs: a report larger than the pipe would otherwise block it forever.
    o.onOutput = [&](std::string_view chunk) {
        std::lock_guard lock(m);
        // Past 16 MiB further chunks are dropped but still taken from the pipe, so the child can't
        // stall on a full one.
        if (output.size() < (1u << 24)) output.append(chunk);
    };
    std::unique_ptr<platform::Process> child;
    try {
        child = platform::Process::spawn(std::move(o));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!child->waitFor(limit)) {
        // The wait after the kill collects the ended child before returning.
        child->kill();
        child->wait();
        return std::nullopt;
    }
    child->wait();
    std::lock_guard lock(m);
    // Output that is not valid UTF-8 gives an empty string, not an absent one: the program did
    // run, but its report is unreadable.
    if (!platform::isValidUTF8(output)) return std::string();
    return platform::trimmingWhiteSpace(output);
}

std::optional<std::string> version(std::chrono::milliseconds limit) {
    fs::path executable;
    try {
        executable = locate();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return versionOf(executable, limit);
}

}  // namespace quarn::MySQLShell
