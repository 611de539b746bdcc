/*
 * Puts a logging script in place of the launchctl program, keeping the previous one to restore on
 * destruction.
 */
#include "support/launchctl_standin.h"

#include <fstream>

#include "platform/files.h"
#include "platform/launchctl.h"

namespace quarn::test {

LaunchctlStandIn::LaunchctlStandIn() : log_(dir_ / "calls.log") {
    auto script = dir_ / "launchctl";
    platform::writeFileAtomically(
        script,
        "#!/bin/sh\n{ printf '%s' \"$1\"; shift; for a; do printf ' %s' \"$a\"; done; echo; } >>'" +
            log_.string() + "'\nexit 0\n",
        0755);
    previous_ = platform::Launchctl::program();
    platform::Launchctl::setProgram(script);
}

LaunchctlStandIn::~LaunchctlStandIn() { platform::Launchctl::setProgram(previous_); }

std::vector<std::string> LaunchctlStandIn::take() {
    std::vector<std::string> out;
    {
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
    }
    // The script's >> creates the log again at the next call; until then there is no file to read
    // and take() returns an empty list.
    std::filesystem::remove(log_);
    return out;
}

}  // namespace quarn::test
