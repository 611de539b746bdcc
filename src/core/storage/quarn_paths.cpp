/*
 * Works out where the data folder is and derives the paths inside it. A mutex guards one optional
 * root that root() fills on first use and setRoot overwrites; the path functions go through
 * root(), so they take that lock and see the latest value.
 */
#include "core/storage/quarn_paths.h"

#include <mutex>
#include <optional>

#include "core/storage/quarn_error.h"
#include "platform/environment.h"

namespace quarn::QuarnPaths {

namespace {
std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}
std::optional<Path>& rootSlot() {
    static std::optional<Path> slot;
    return slot;
}

}  // namespace

Path rootFromEnvironment() {
    if (auto home = platform::environmentVariable("QUARN_HOME")) {
        Path p(*home);
        // A relative value is joined to the directory current now, so a later change of directory
        // doesn't move the cached root.
        return p.is_relative() ? std::filesystem::current_path() / p : p;
    }
    auto xdg = platform::nonEmptyEnvironmentVariable("XDG_DATA_HOME");
    if (xdg && Path(*xdg).is_absolute()) return Path(*xdg) / "Quarn";
    auto home = platform::nonEmptyEnvironmentVariable("HOME");
    if (!home)
        throw QuarnError::preflight(
            "The data folder can't be found: set QUARN_HOME or HOME to say where Quarn keeps its files.");
    return Path(*home) / ".local" / "share" / "Quarn";
}

Path root() {
    std::lock_guard lock(rootMutex());
    auto& slot = rootSlot();
    // If this throws, the slot stays empty and the next call reads the environment again.
    if (!slot) slot = rootFromEnvironment();
    return *slot;
}

void setRoot(Path folder) {
    std::lock_guard lock(rootMutex());
    rootSlot() = std::move(folder);
}

Path connections() { return root() / "connections.json"; }
Path jobs() { return root() / "jobs.json"; }
Path history() { return root() / "history.json"; }
Path sshKnownHosts() { return root() / "known_hosts"; }
Path logs() { return root() / "logs"; }
Path restoreProgress() { return root() / "restore-progress"; }
Path scripts() { return root() / "scripts"; }

void ensure() {
    // The list is built before the first folder is made, with root() locking and unlocking for
    // each entry.
    for (const Path& p : {root(), logs(), restoreProgress(), scripts()})
        std::filesystem::create_directories(p);
}

}  // namespace quarn::QuarnPaths
