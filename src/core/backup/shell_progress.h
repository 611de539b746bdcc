#pragma once
// MySQL Shell's progress: the redrawn percentage line and the status lines that name a step, turned
// into one ShellProgress value. A ProgressParser belongs to one run and is not synchronised; its
// owner serialises consume() calls. The shared patterns are built once, safely, on first use.
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct ShellProgress {
    std::optional<double> fraction;  // 0 to 1
    std::optional<std::int64_t> threads;
    std::optional<std::string> throughput;  // as MySQL Shell prints it, e.g. "12.34 MB/s"
    std::optional<std::string> detail;
    std::string phase;

    bool operator==(const ShellProgress&) const = default;
};

class ProgressParser {
  public:
    // Phase of the start state ("Starting" and an ellipsis).
    static constexpr std::string_view startPhase = "Starting\u2026";

    ProgressParser();

    const ShellProgress& state() const { return state_; }

    // Takes one output line; true when it was a progress line or moved the phase.
    bool consume(std::string_view line);

  private:
    ShellProgress state_;
};

}  // namespace quarn
