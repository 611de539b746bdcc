#pragma once
// launchd's side of backup scheduling: the `launchctl` program (run through the process helper from
// a path held here, /bin/launchctl by default; tests point it at a recording stand-in), the per-user
// domain, the user's LaunchAgents folder and XML property lists. Safe from any thread, except that
// setProgram belongs before concurrent use.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quarn::platform::Launchctl {

std::filesystem::path program();
void setProgram(std::filesystem::path path);

// Runs the program with `arguments`, its output and errors sent to the null device, and waits for
// it. Its exit status, or -1 when it can't be started (missing program included).
int run(const std::vector<std::string>& arguments);

// "gui/" + the decimal user id of this process.
std::string domain();

// $HOME + "Library/LaunchAgents". Throws std::runtime_error when HOME is not set.
std::filesystem::path agentsFolder();

// An XML property list (version 1.0) of `value`: objects become dict (keys sorted), arrays array,
// strings string, booleans true/false, integers integer. Throws std::invalid_argument for null,
// non-integer numbers and text that is not valid UTF-8 or holds characters XML can't carry.
std::string propertyListXML(const nlohmann::json& value);

}  // namespace quarn::platform::Launchctl
