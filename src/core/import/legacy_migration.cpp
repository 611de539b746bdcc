/*
 * Brings the former edition's data over in a fixed sequence: folder items, preferences, secrets,
 * then the agents. The copying steps leave alone whatever already exists under the current names,
 * so a repeated run only fills gaps. Jobs are registered again only after the former agents are
 * gone, and only if there were some. The done flag is written last, and the counts from each step
 * are returned in a Report.
 */
#include "core/import/legacy_migration.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/backup/scheduler.h"
#include "core/model/backup_job.h"
#include "core/model/uuid.h"
#include "core/storage/json_file.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "platform/environment.h"
#include "platform/launchctl.h"
#include "platform/user_defaults.h"

namespace quarn::LegacyMigration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFormerFolder = "Dorn";
constexpr const char* kFormerDomain = "online.dorn.app";
constexpr const char* kFormerAgentPrefix = "online.dorn.backup.";
constexpr const char* kPlistSuffix = ".plist";

// The user's Application Support folder: $XDG_DATA_HOME, else ~/.local/share; none without a home.
std::optional<fs::path> applicationSupport() {
    if (auto xdg = platform::nonEmptyEnvironmentVariable("XDG_DATA_HOME")) return fs::path(*xdg);
    if (auto home = platform::nonEmptyEnvironmentVariable("HOME"))
        return fs::path(*home) / ".local" / "share";
    return std::nullopt;
}

// The names are collected before the caller acts on them, so it may add or delete files in the
// folder while looping. A folder that can't be opened gives an empty list, and an error part-way
// keeps the names read so far.
std::vector<std::string> listNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the link itself rather than its target, so a dangling symbolic link still counts as
// present and isn't replaced.
bool existsAt(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Copies into a temporary name beside the target and renames it into place, so a copy that fails
// half-way leaves nothing behind under the real name.
bool copyItem(const fs::path& from, const fs::path& to) {
    // Being in the target's own folder lets the final step be a plain rename, and the random part
    // keeps two runs from sharing a staging name.
    fs::path staging =
        to.parent_path() / (".import-" + UUID::random().uuidString() + "-" + to.filename().string());
    std::error_code ec;
    fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // Checked again because the target may have appeared during the copy, and a rename would
    // replace an existing file.
    if (!ec && existsAt(to)) ec = std::make_error_code(std::errc::file_exists);
    if (!ec) fs::rename(staging, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return false;
    }
    return true;
}

bool copyDataFolder() {
    // With QUARN_HOME set the folder import is skipped, while preferences, secrets and agents are
    // still handled.
    if (platform::environmentVariable("QUARN_HOME")) return false;
    auto support = applicationSupport();
    if (!support) return false;
    fs::path former = *support / kFormerFolder;
    std::error_code ec;
    if (!fs::is_directory(former, ec)) return false;
    fs::path current;
    try {
        current = QuarnPaths::root();
    } catch (...) {
        return false;
    }
    // The error isn't looked at here: without the folder each copyItem below fails and the result
    // stays false.
    fs::create_directories(current, ec);
    bool copied = false;
    for (const auto& name : listNames(former)) {
        if (existsAt(current / name)) continue;  // kept as it is, folders included (no merging)
        if (copyItem(former / name, current / name)) copied = true;
    }
    return copied;
}

int copyPreferences() {
    int copied = 0;
    try {
        auto former = platform::UserDefaults(kFormerDomain).dictionary();
        if (!former.is_object()) return 0;
        auto current = platform::UserDefaults::standard();
        for (const auto& [key, value] : former.items()) {
            // Caught per key, so one value that can't be read or stored doesn't stop the rest; the
            // count rises only after set has returned.
            try {
                if (current.value(key)) continue;
                current.set(key, value);
                ++copied;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return copied;
}

int copySecrets() {
    int copied = 0;
    for (const auto& [formerService, currentService] : keychainServices) {
        for (const auto& account : Keychain::accounts(formerService)) {
            try {
                // A secret already stored under the current service wins over the former one.
                if (Keychain::password(currentService, account)) continue;
                auto secret = Keychain::password(formerService, account);
                if (!secret) continue;
                Keychain::setPassword(*secret, currentService, account);
                ++copied;
            } catch (...) {
            }
        }
    }
    return copied;
}

// Counts the matching files found, whether or not the bootout or the deletion worked.
int removeFormerAgents() {
    fs::path folder;
    try {
        folder = platform::Launchctl::agentsFolder();
    } catch (...) {
        return 0;
    }
    const std::string prefix = kFormerAgentPrefix, suffix = kPlistSuffix;
    int found = 0;
    for (const auto& name : listNames(folder)) {
        // The length test comes first so that prefix and suffix can't share characters:
        // "online.dorn.backup.plist" has 24 characters, starts and ends correctly, but is shorter
        // than 19 + 6 and is passed over. It also keeps the subtraction below from wrapping.
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        ++found;
        // The launchd label is taken from the file name, not read from the file:
        // "online.dorn.backup.x.plist" gives "online.dorn.backup.x".
        std::string label = name.substr(0, name.size() - suffix.size());
        // Deleting the file alone would leave an already loaded agent registered in the session,
        // so it is booted out as well.
        platform::Launchctl::run({"bootout", platform::Launchctl::domain() + "/" + label});
        std::error_code ignored;
        fs::remove(folder / name, ignored);
    }
    return found;
}

// Goes through every job in the current jobs file, not just those that had a former agent. If the
// file can't be loaded nothing is registered, and one job's failure doesn't hold up the others.
void rescheduleJobs(const std::string& cliPath) {
    std::vector<BackupJob> jobs;
    try {
        jobs = JSONFile<BackupJob>(QuarnPaths::jobs()).load();
    } catch (...) {
        return;
    }
    for (const auto& job : jobs) {
        try {
            Scheduler::sync(job, cliPath);
        } catch (...) {
        }
    }
}

}  // namespace

std::optional<Report> runIfNeeded(const std::string& cliPath,
                                  const std::optional<std::string>& runningBundleIdentifier) {
    if (!runningBundleIdentifier || *runningBundleIdentifier != bundleIdentifier) return std::nullopt;
    // A flag that can't be read counts as not set, so the import goes ahead.
    try {
        if (platform::UserDefaults::standard().boolean(doneFlag)) return std::nullopt;
    } catch (...) {
    }

    Report report;
    report.copiedFolder = copyDataFolder();
    report.preferences = copyPreferences();
    report.secrets = copySecrets();
    report.agents = removeFormerAgents();
    if (report.agents > 0) rescheduleJobs(cliPath);

    // Set after all the steps, so a run cut short is tried again at the next start, as is one
    // whose flag couldn't be stored.
    try {
        platform::UserDefaults::standard().set(doneFlag, true);
    } catch (...) {
    }
    return report;
}

}  // namespace quarn::LegacyMigration
