#include "cli/commands.h"

namespace quarn::cli {

// Placeholder until the command is built.
int historyCommand(const Args&) { fail("quarn-cli history is not available yet."); }

}  // namespace quarn::cli
