#pragma once
// A recording stand-in for launchctl: a shell script in a temporary folder that appends each call
// (its arguments joined by one space) as a line to a log and exits 0. Installed as the launchd
// layer's program for the object's lifetime; the previous program is restored afterwards.
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace quarn::test {

class LaunchctlStandIn {
  public:
    LaunchctlStandIn();
    ~LaunchctlStandIn();
    LaunchctlStandIn(const LaunchctlStandIn&) = delete;
    LaunchctlStandIn& operator=(const LaunchctlStandIn&) = delete;

    // The calls recorded since the last take, oldest first; clears the log.
    std::vector<std::string> take();

  private:
    TempDir dir_;
    std::filesystem::path log_;
    std::filesystem::path previous_;
};

}  // namespace quarn::test
