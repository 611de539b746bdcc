#pragma once
// Chat and model-list requests in the Anthropic, Gemini and OpenAI-compatible dialects, and the
// model identifiers read from a model list. Pure: reads only its arguments, sends nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_config.h"
#include "platform/http.h"

namespace quarn {

enum class AIRole { user, assistant };
QUARN_ENUM_TABLE(AIRole, {{AIRole::user, "user"}, {AIRole::assistant, "assistant"}})

// One chat turn; the system text travels beside the list, never as a message.
struct AIMessage {
    AIRole role;
    std::string text;
    AIMessage(AIRole role, std::string text) : role(role), text(std::move(text)) {}
    bool operator==(const AIMessage&) const = default;
};

namespace AIRequestBuilder {

// The application's web address, sent to OpenRouter.
inline constexpr const char* applicationURL = "https://quarn.app";

// Why requests can't be built on the settings' base address: badURL when it doesn't form an http(s)
// address, insecureURL when it is plain http to a host other than this machine (the key would
// travel in clear). Nothing when it is usable.
std::optional<AIError> baseURLProblem(const AIConfig& config);

// Throws the error of baseURLProblem.
platform::http::Request request(const AIConfig& config, const std::optional<std::string>& key,
                                const std::string& system, const std::vector<AIMessage>& messages,
                                int maxTokens);
// Nothing when baseURLProblem finds one.
std::optional<platform::http::Request> modelsRequest(const AIConfig& config,
                                                     const std::optional<std::string>& key);
std::vector<std::string> parseModels(std::string_view body, AIWire wire);

}  // namespace AIRequestBuilder
}  // namespace quarn
