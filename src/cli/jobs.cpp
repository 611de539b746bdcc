#include "cli/commands.h"

namespace quarn::cli {

// Placeholder until the command is built.
int jobsCommand(const Args&) { fail("quarn-cli jobs is not available yet."); }

}  // namespace quarn::cli
