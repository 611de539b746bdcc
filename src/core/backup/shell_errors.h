#pragma once
// Reading a failed MySQL Shell run: the one message the user is shown, and whether the failure was a
// lost server connection (which the backup run answers with a retry on fewer threads). Pure functions.
#include <optional>
#include <string>
#include <vector>

namespace quarn::ShellErrors {

// `explicitText` is what followed the error marker; `lines` the kept error lines, oldest first. A
// specific explicit message wins; a generic one gives way to the latest detail line.
std::optional<std::string> best(const std::optional<std::string>& explicitText,
                                const std::vector<std::string>& lines);

// The message names one of the utilities' catch-all failures.
bool isGeneric(const std::string& message);

// The message reports a lost or closed server connection (compared without regard to case).
bool isConnectionLoss(const std::string& message);

}  // namespace quarn::ShellErrors
