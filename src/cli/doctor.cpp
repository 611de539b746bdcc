#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "cli/waiting.h"
#include "core/backup/mysql_shell.h"

namespace quarn::cli {

// Where MySQL Shell is and which version it reports.
int doctorCommand(const Args&) {
    std::filesystem::path executable;
    try {
        executable = MySQLShell::locate();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    runAndWait([&] {
        const auto version = MySQLShell::version();
        printLine("mysqlsh: " + executable.string() + "\n" + version.value_or("?"));
    });
    return 0;
}

}  // namespace quarn::cli
