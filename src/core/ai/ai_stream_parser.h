#pragma once
// Reads a provider's server-sent-event reply one line at a time: the reply text a line carries, the
// stop reason, an error or refusal the provider reports, and the dialect's end marker. Knows nothing
// of HTTP. One parser per response; not shared between threads.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/ai_config.h"

namespace quarn {

struct AIStreamParser {
    AIWire wire;
    std::optional<std::string> stopReason;
    std::optional<std::string> error;
    // The dialect's end marker arrived ("[DONE]", Anthropic's message_stop); later lines can be ignored.
    bool done = false;

    explicit AIStreamParser(AIWire wire) : wire(wire) {}

    // The text this line carries (possibly empty), or nothing.
    std::optional<std::string> consume(std::string_view line);
};

// Cuts a body arriving in pieces into lines: "\n", "\r\n" and a lone "\r" end a line, the last line
// needs no break. A line longer than `maxLine` bytes fails the feed (returns false) instead of
// growing without bound.
class AILineSplitter {
  public:
    using OnLine = std::function<bool(std::string_view line)>;  // false stops the feed
    explicit AILineSplitter(std::size_t maxLine) : maxLine_(maxLine) {}

    enum class Result { more, stopped, tooLong };
    Result feed(std::string_view chunk, const OnLine& onLine);
    // The last line when the body ended without a break.
    Result finish(const OnLine& onLine);

  private:
    std::size_t maxLine_;
    std::string pending_;
    bool afterCR_ = false;
};

}  // namespace quarn
