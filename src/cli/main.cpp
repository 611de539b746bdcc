#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/commands.h"

namespace quarn::cli {

void fail(std::string_view message) {
    std::string text(message);
    text.push_back('\n');
    std::fflush(stdout);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    std::_Exit(1);
}

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace quarn::cli

int main(int argc, char** argv) {
    using namespace quarn::cli;
    Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = 0;
    if (!args.empty() && args[0] == "run")
        status = runCommand(args);
    else if (!args.empty() && args[0] == "jobs")
        status = jobsCommand(args);
    else if (!args.empty() && args[0] == "history")
        status = historyCommand(args);
    else if (!args.empty() && args[0] == "doctor")
        status = doctorCommand(args);
    else
        printLine("usage: quarn-cli run <job-id> | jobs | history [n] | doctor");
    std::fflush(stdout);
    return status;
}
