#pragma once
// Talks to the configured AI provider: a chat reply streamed as text pieces from a producer thread
// of its own, the provider's model list, and the best installed model of a local server. HTTP goes
// through platform/http (no redirects, idle time-out, cancellation that closes the connection).
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/ai/ai_config.h"
#include "core/ai/ai_requests.h"

namespace quarn {

// One streamed reply. The producer never waits for the consumer (the buffer is unbounded); one
// consumer thread calls next(); cancel() may come from any thread. Destroying the stream cancels it.
class AIStream {
  public:
    ~AIStream();
    AIStream(const AIStream&) = delete;
    AIStream& operator=(const AIStream&) = delete;

    // The next reply piece, in arrival order (an empty piece too); nothing when the reply ended
    // normally; throws the error that ended it (AIError, platform::http::HTTPError) after the
    // pieces that came before it.
    std::optional<std::string> next();
    // Stops the producer and closes its connection at once.
    void cancel();

  private:
    friend std::unique_ptr<AIStream> makeAIStream(AIConfig, std::string, std::vector<AIMessage>);
    AIStream() = default;
    void push(std::string piece);
    void finish(std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pieces_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::jthread producer_;
};

namespace AIClient {

// Limits on what a provider can make the client hold.
inline constexpr std::size_t maxLineBytes = 1 << 20;
inline constexpr std::size_t maxModelListBytes = 8 << 20;
inline constexpr std::size_t maxErrorCharacters = 2001;

// Starts at once; the request is made on the stream's own thread.
std::unique_ptr<AIStream> stream(const AIConfig& config, const std::string& system,
                                 const std::vector<AIMessage>& messages);
std::vector<std::string> listModels(const AIConfig& config, std::stop_token cancel = {});
// For ollama and lmstudio the configured model replaced by the best installed one; other settings unchanged.
AIConfig resolveLocal(const AIConfig& config, std::stop_token cancel = {});
std::optional<std::string> bestLocalMatch(const std::string& wanted,
                                          const std::vector<std::string>& installed);

}  // namespace AIClient
}  // namespace quarn
