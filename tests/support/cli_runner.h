#pragma once
// Runs the built quarn-cli as a child process and collects what it printed and how it ended.
#include <memory>
#include <mutex>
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

// quarn-cli started and left running (in its own session and process group, whose id is its pid),
// for tests that act on it while it runs.
class RunningCli {
  public:
    RunningCli(const std::vector<std::string>& args, const platform::Environment& set,
               const std::vector<std::string>& unset = {});
    pid_t pid() const { return process_->pid(); }
    // Waits for the end and hands over what it printed.
    CliOutcome wait();

  private:
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<CliOutcome> outcome_ = std::make_shared<CliOutcome>();
    std::unique_ptr<platform::Process> process_;
};

}  // namespace quarn::test
