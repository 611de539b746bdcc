// fail and printLine: the two ways quarn-cli writes to its output streams.
#include <cstdio>

#include "cli/commands.h"
#include "platform/descriptor.h"

namespace quarn::cli {

int fail(std::string_view message, int status) {
    std::string text(message);
    text.push_back('\n');
    std::fflush(stdout);
    // One write of the whole text, retried only for what a short write left over.
    platform::writeAll(platform::standardError, text);
    return status;
}

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace quarn::cli
