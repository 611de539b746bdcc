#pragma once
// The AI providers the assistant knows, the user's AI settings (user defaults "ai.config"), the
// per-provider API keys (keychain service "app.quarn.ai") and the assistant's error. The provider
// tables are constant; load/save and the key calls are safe from any thread.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"

namespace quarn {

enum class AIProvider {
    anthropic,
    gemini,
    openai,
    openrouter,
    groq,
    mistral,
    deepseek,
    ollama,
    lmstudio,
    custom
};
QUARN_ENUM_TABLE(AIProvider, {{AIProvider::anthropic, "anthropic"},
                              {AIProvider::gemini, "gemini"},
                              {AIProvider::openai, "openai"},
                              {AIProvider::openrouter, "openrouter"},
                              {AIProvider::groq, "groq"},
                              {AIProvider::mistral, "mistral"},
                              {AIProvider::deepseek, "deepseek"},
                              {AIProvider::ollama, "ollama"},
                              {AIProvider::lmstudio, "lmstudio"},
                              {AIProvider::custom, "custom"}})

// The HTTP dialect a provider speaks. Never stored.
enum class AIWire { anthropic, gemini, openAICompatible };

namespace AIProviders {
std::vector<AIProvider> allCases();
std::string id(AIProvider provider);
std::string label(AIProvider provider);
AIWire wire(AIProvider provider);
bool needsKey(AIProvider provider);
std::string defaultModel(AIProvider provider);
std::string defaultBaseURL(AIProvider provider);
std::optional<std::string> freeNote(AIProvider provider);
std::optional<std::string> keyURL(AIProvider provider);
}  // namespace AIProviders

struct AIConfig {
    AIProvider provider = AIProvider::anthropic;
    std::string model;
    std::string baseURL;
    bool enabled = false;

    // An absent model or base address takes the provider's default; a present one (even empty) stays.
    static AIConfig make(AIProvider provider, std::optional<std::string> model,
                         std::optional<std::string> baseURL, bool enabled);
    // The settings stored under "ai.config"; nothing when absent or not decodable.
    static std::optional<AIConfig> load();
    // Replaces "ai.config"; clears it when the settings can't be encoded.
    void save() const;

    bool operator==(const AIConfig&) const = default;
};
void to_json(Json& j, const AIConfig& c);
void from_json(const Json& j, AIConfig& c);

namespace AIKeys {
inline constexpr const char* service = "app.quarn.ai";
std::optional<std::string> key(AIProvider provider);
// An empty key removes the provider's key; a new key replaces the old one in one step, so a
// refused store keeps the old key. Throws QuarnError::keychain.
void setKey(const std::string& key, AIProvider provider);
}  // namespace AIKeys

// The assistant's error; what() is the message the user sees.
class AIError : public std::exception {
  public:
    enum class Kind {
        missingKey,
        http,
        refused,
        noLocalModels,
        localServerDown,
        notConfigured,
        badURL,
        empty,
        insecureURL,  // an API key would travel in clear to another machine
        truncated,    // the provider stopped at its token limit
        timedOut,     // the assistant's overall time limit passed
    };

    static AIError missingKey(AIProvider provider);
    static AIError http(std::int64_t status, std::string body);
    static AIError refused(std::string reason);
    static AIError noLocalModels(AIProvider provider);
    static AIError localServerDown(AIProvider provider);
    static AIError notConfigured();
    static AIError badURL();
    static AIError empty();
    static AIError insecureURL();
    static AIError truncated();
    static AIError timedOut();

    Kind kind() const { return kind_; }
    AIProvider provider() const { return provider_; }
    std::int64_t status() const { return status_; }
    // The body of `http`, the reason of `refused`; empty for the other cases.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    AIError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    AIProvider provider_ = AIProvider::anthropic;
    std::int64_t status_ = 0;
    std::string text_;
    std::string message_;
};

}  // namespace quarn
