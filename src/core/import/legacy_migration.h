#pragma once
// The one-time import of the former edition's data (its data folder "Dorn", preferences domain
// "online.dorn.app", keychain services "online.dorn.*" and launchd agents "online.dorn.backup.*"),
// run by the desktop application on start. Synchronous; never fails: each failed step is skipped,
// and the flag "migratedFromDorn.v1" is set at the end whatever happened, so it runs once per user.
// The former files, preferences and secrets stay in place; only the former agents are removed.
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace quarn::LegacyMigration {

struct Report {
    bool copiedFolder = false;  // at least one item of the former data folder was copied
    int preferences = 0;        // preference keys copied
    int secrets = 0;            // keychain items copied
    int agents = 0;             // former agent files found (each booted out and deleted)
    bool operator==(const Report&) const = default;
};

inline constexpr std::array<std::pair<const char*, const char*>, 4> keychainServices{{
    {"online.dorn.mysql", "app.quarn.mysql"},
    {"online.dorn.ssh", "app.quarn.ssh"},
    {"online.dorn.cloud", "app.quarn.cloud"},
    {"online.dorn.ai", "app.quarn.ai"},
}};

inline constexpr const char* bundleIdentifier = "app.quarn";
inline constexpr const char* doneFlag = "migratedFromDorn.v1";

// `runningBundleIdentifier` is the identity of the calling program (none for the command-line
// tool); only "app.quarn" imports. `cliPath` is the quarn-cli the re-registered agents will run.
// None when it did nothing (another program, or already imported).
std::optional<Report> runIfNeeded(const std::string& cliPath,
                                  const std::optional<std::string>& runningBundleIdentifier);

}  // namespace quarn::LegacyMigration
