// fail and printLine: the two ways quarn-cli writes to its output streams.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"

namespace quarn::cli {

void fail(std::string_view message, int status) {
    std::string text(message);
    text.push_back('\n');
    std::fflush(stdout);
    // One write of the whole text, retried only for what a short write left over.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    std::_Exit(status);
}

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace quarn::cli
