#pragma once
// Masking of secrets before a statement's text is logged or shown: the quoted passwords of account,
// replication-source and server-definition statements. Pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace quarn::SQL {

// The statement with its quoted passwords masked.
std::string redactingSecrets(std::string_view text);

}  // namespace quarn::SQL
