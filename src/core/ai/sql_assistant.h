#pragma once
// The query assistant: the schema described for the model within a budget, the system prompt and
// the prompt of each request, the SQL pulled out of a reply, and the generate-validate-repair loop
// over AIClient. Stateless; everything but generateValidated is pure. The project's validator checks
// a generated query on a session without running it.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/ai/ai_client.h"
#include "core/schema/schema_catalog.h"

namespace quarn {
class MySQLClient;

namespace SQLAssistant {

struct Generate {
    std::string request;
};
struct Explain {
    std::string sql;
};
struct Fix {
    std::string sql;
    std::string error;
};
struct Optimize {
    std::string sql;
};
struct Slow {
    std::string sql;
    std::string plan;
};
using Task = std::variant<Generate, Explain, Fix, Optimize, Slow>;

struct Outcome {
    std::string reply;
    std::optional<std::string> sql;
    int attempts = 0;
    std::optional<bool> validated;
    std::optional<std::string> lastError;
    bool operator==(const Outcome&) const = default;
};

// The server's message when it rejects the query, nothing when it accepts it.
using Validate = std::function<std::optional<std::string>(const std::string& sql)>;
// The reply so far (a view, valid during the call), the piece just added, the attempt from 1.
using OnText = std::function<void(std::string_view reply, std::string_view piece, int attempt)>;

std::string schemaContext(const SchemaCatalog& catalog, std::string_view focus, std::int64_t limit);
std::string system(std::string_view serverVersion, std::string_view schema, std::string_view database);
std::string prompt(const Task& task);
std::optional<std::string> extractSQL(std::string_view reply);
bool isValidatable(std::string_view sql);

// At most maxRepairs + 1 replies. Throws what ends a reply (AIError, the HTTP layer's errors; a stop
// request on `cancel` as its cancellation) and AIError::timedOut once `overallLimit` has passed.
Outcome generateValidated(const AIConfig& config, const std::string& system, const Task& task, int maxRepairs,
                          const Validate& validate, const OnText& onText, std::stop_token cancel = {},
                          std::chrono::milliseconds overallLimit = std::chrono::minutes(10));

// Checks a generated query on the session without running it: the session's read-only rule first
// (nothing is sent when it refuses), then the server prepares the text and drops the prepared
// statement. Gives the refusal or the server's message. Use from one thread at a time, like the session.
Validate sessionValidator(MySQLClient& session);

}  // namespace SQLAssistant
}  // namespace quarn
