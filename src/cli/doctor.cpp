#include "cli/commands.h"

namespace quarn::cli {

// Placeholder until the command is built.
int doctorCommand(const Args&) { fail("quarn-cli doctor is not available yet."); }

}  // namespace quarn::cli
