#pragma once
// The commands of quarn-cli. Each takes the arguments without the program path (the command first)
// and returns the exit status; failures go through fail(). Arguments after the ones a command reads
// are ignored. Helpers for the commands: cli/output.h (date and byte-count texts), cli/waiting.h
// (running the one task while the main thread waits).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

using Args = std::vector<std::string>;

inline constexpr std::string_view usageLine = "usage: quarn-cli run <job-id> | jobs | history [n] | doctor";

// Writes the message and a newline to standard error in one write and returns `status`, for the
// command to return: the process ends through main, so every destructor (temporary files,
// children) runs first.
int fail(std::string_view message, int status = 1);
// Writes one line to standard output.
void printLine(std::string_view line);

int runCommand(const Args& args);
int jobsCommand(const Args& args);
int historyCommand(const Args& args);
int doctorCommand(const Args& args);

// What `history` prints for the records of the history file: the first `count` lines (none for a
// negative count), each start + "  " + kind + "  " + status + "  " + title + "  " + message.
constexpr std::int64_t defaultHistoryCount = 20;
std::int64_t historyCount(const Args& args);

}  // namespace quarn::cli
