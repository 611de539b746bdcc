#pragma once
// Runs the built quarn-cli as a child process and collects what it printed and how it ended.
#include <string>
#include <vector>

#include "platform/process.h"

namespace quarn::test {

struct CliOutcome {
    std::string out, err;
    platform::ExitStatus status;
};

// `set` entries override the inherited environment; `unset` names are dropped from it.
CliOutcome runCli(const std::vector<std::string>& args, const platform::Environment& set,
                  const std::vector<std::string>& unset = {});

}  // namespace quarn::test
