#pragma once
// Masking of secrets before a statement's text is logged or shown. In account, replication-source
// and server-definition statements (CREATE/ALTER USER, SET PASSWORD, GRANT … IDENTIFIED, CHANGE
// MASTER / REPLICATION SOURCE, START REPLICA … PASSWORD, CREATE/ALTER SERVER and the like) every
// string literal is masked, wherever it stands and whatever the spacing or comments around it,
// executable comments included; elsewhere the string after BY, AS, USING or a PASSWORD word, and
// any string that itself holds an account statement. The statement is read in every quoting mode
// a server may be in (NO_BACKSLASH_ESCAPES, ANSI_QUOTES, MSSQL brackets, versioned comments run or
// skipped) and what any reading sees as a string goes. Pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace quarn::SQL {

// The mask that stands for each hidden string, and the text logged for a statement whose secrets
// can't be told apart (a quote or comment that never ends).
inline constexpr std::string_view secretMask = "'\u2022\u2022\u2022\u2022\u2022\u2022'";
inline constexpr std::string_view hiddenStatement = "[statement hidden: its password could not be masked]";

// The statement with its secrets masked. Text that mentions neither IDENTIFIED nor PASSWORD comes
// back unchanged.
std::string redactingSecrets(std::string_view text);

// A message about `statement` (a server error quoting it back, a note) with the statement's secrets
// masked wherever the message repeats them, in whole or cut short.
std::string redactingEchoedSecrets(std::string_view message, std::string_view statement);

}  // namespace quarn::SQL
