#pragma once
// The commands of quarn-cli. Each takes the arguments without the program path (the command first)
// and returns the exit status; failures go through fail().
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

using Args = std::vector<std::string>;

// Writes the message and a newline to standard error in one write and exits with status 1.
[[noreturn]] void fail(std::string_view message);
// Writes one line to standard output.
void printLine(std::string_view line);

int runCommand(const Args& args);
int jobsCommand(const Args& args);
int historyCommand(const Args& args);
int doctorCommand(const Args& args);

}  // namespace quarn::cli
