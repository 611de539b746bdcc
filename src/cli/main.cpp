// quarn-cli: dispatch on the first argument. One command per process; no options, no main loop.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"

int main(int argc, char** argv) {
    using namespace quarn::cli;
    const Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = 0;
    try {
        const std::string command = args.empty() ? std::string() : args[0];
        if (command == "run")
            status = runCommand(args);
        else if (command == "jobs")
            status = jobsCommand(args);
        else if (command == "history")
            status = historyCommand(args);
        else if (command == "doctor")
            status = doctorCommand(args);
        else
            printLine(usageLine);
    } catch (const std::exception& e) {
        // A failure no command handled still ends as a readable message, never a crash.
        status = fail(e.what());
    }
    std::fflush(stdout);
    return status;
}
