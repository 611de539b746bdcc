#pragma once
// The per-user data folder and the fixed names inside it. The root is resolved once per process
// (QUARN_HOME, else $XDG_DATA_HOME or ~/.local/share, plus "Quarn"); setRoot replaces it and every
// member is derived from the current root on each call. setRoot belongs before concurrent use.
#include <filesystem>

namespace quarn::QuarnPaths {

using Path = std::filesystem::path;

// Throws QuarnError (preflight) when neither QUARN_HOME nor a home folder is known.
Path root();
// What the environment gives now, without caching: QUARN_HOME as it stands (relative to the current
// directory), else $XDG_DATA_HOME (when absolute) or $HOME/.local/share, plus "Quarn". Throws as root().
Path rootFromEnvironment();
void setRoot(Path folder);

Path connections();
Path jobs();
Path history();
Path sshKnownHosts();
Path logs();
Path restoreProgress();
Path scripts();

// Creates root, logs, restore-progress and scripts in that order; throws the first failure.
void ensure();

}  // namespace quarn::QuarnPaths
