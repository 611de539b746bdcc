#include "cli/commands.h"

namespace quarn::cli {

// Placeholder until the command is built.
int runCommand(const Args&) { fail("quarn-cli run is not available yet."); }

}  // namespace quarn::cli
