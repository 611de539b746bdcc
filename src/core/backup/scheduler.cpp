/*
 * Turns a job's schedule into a launchd property list and keeps launchd in step with it. sync
 * drops the old agent, has plist build the new list, then writes the file and loads it; remove
 * only unloads and deletes. Both the file name and the launchd service name come from the job id
 * through label, so later calls find what earlier ones left without any stored state.
 */
#include "core/backup/scheduler.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <type_traits>

#include "core/storage/quarn_paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/launchctl.h"

namespace quarn::Scheduler {
namespace {

constexpr std::int64_t kSecondsPerHour = 3600;

// An interval too long for a 64-bit count of seconds is capped at the longest whole number of hours.
std::int64_t intervalSeconds(std::int64_t hours) {
    // Zero and negative intervals count as one hour, so the result is at least 3600; 6 hours give
    // 21600.
    std::int64_t n = hours < 1 ? 1 : hours;
    constexpr std::int64_t maxHours = std::numeric_limits<std::int64_t>::max() / kSecondsPerHour;
    if (n > maxHours) n = maxHours;
    return n * kSecondsPerHour;
}

// launchd numbers weekdays 0 = Sunday … 6 = Saturday.
std::int64_t launchdWeekday(std::int64_t weekday) {
    // Sunday is 1 in the job: 1 gives 0 and 7 gives 6. C++ keeps the sign of a remainder, so 0
    // gives -1, which the next line turns into 6 (Saturday).
    std::int64_t r = (weekday - 1) % 7;
    return r < 0 ? r + 7 : r;
}

void removeFile(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

std::filesystem::path agentsFolder() { return platform::Launchctl::agentsFolder(); }

std::string label(const BackupJob& job) { return labelPrefix + job.id.lowercased(); }

std::filesystem::path plistURL(const BackupJob& job) { return agentsFolder() / (label(job) + ".plist"); }

std::optional<nlohmann::json> plist(const BackupJob& job, const std::string& cliPath) {
    nlohmann::json list;
    // The visitor fills in the timing key and tells whether there is one; the last branch takes
    // the schedule that has a weekday.
    bool scheduled = std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Schedule::Manual>) {
                return false;
            } else if constexpr (std::is_same_v<S, Schedule::EveryHours>) {
                list["StartInterval"] = intervalSeconds(s.hours);
            } else if constexpr (std::is_same_v<S, Schedule::Daily>) {
                list["StartCalendarInterval"] = {{"Hour", s.hour}, {"Minute", s.minute}};
            } else {
                list["StartCalendarInterval"] = {
                    {"Weekday", launchdWeekday(s.weekday)}, {"Hour", s.hour}, {"Minute", s.minute}};
            }
            return true;
        },
        job.schedule.value);
    if (!scheduled) return std::nullopt;

    std::string log = (QuarnPaths::logs() / "scheduler.log").string();
    list["Label"] = label(job);
    list["ProgramArguments"] = {cliPath, "run", job.id.uuidString()};
    list["ProcessType"] = "Background";
    list["LowPriorityIO"] = false;
    list["StandardOutPath"] = log;
    list["StandardErrorPath"] = log;
    // launchd does not hand this process's environment to the agent, so the variable has to travel
    // in the list.
    if (auto home = platform::environmentVariable("QUARN_HOME"))
        list["EnvironmentVariables"] = {{"QUARN_HOME", *home}};
    return list;
}

void sync(const BackupJob& job, const std::string& cliPath) {
    auto path = plistURL(job);
    // launchd refuses to bootstrap a label that is still loaded, so the old agent must go first.
    unload(job);
    std::optional<nlohmann::json> list;
    if (job.enabled) list = plist(job, cliPath);
    if (!list) {
        removeFile(path);
        return;
    }
    try {
        QuarnPaths::ensure();
        std::filesystem::create_directories(agentsFolder());
        std::string xml = platform::Launchctl::propertyListXML(*list);
        platform::writeFileAtomically(path, xml);
    } catch (...) {
        // A file left from an earlier sync would claim an agent that is no longer loaded.
        removeFile(path);
        throw;
    }
    launchctl({"bootstrap", platform::Launchctl::domain(), path.string()});
}

void remove(const BackupJob& job) {
    unload(job);
    try {
        removeFile(plistURL(job));
    } catch (...) {
    }
}

bool isInstalled(const BackupJob& job) {
    std::error_code ec;
    // Looks only at the file, not at launchd; an error while looking reads as not installed.
    return std::filesystem::exists(plistURL(job), ec);
}

int launchctl(const std::vector<std::string>& arguments) { return platform::Launchctl::run(arguments); }

void unload(const BackupJob& job) {
    launchctl({"bootout", platform::Launchctl::domain() + "/" + label(job)});
}

}  // namespace quarn::Scheduler
