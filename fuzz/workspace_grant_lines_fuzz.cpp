// Lines of SHOW GRANTS on arbitrary bytes (one line per line feed): whether a global privilege is
// held is answered, never a crash, and each line is read on its own, so a plain grant of the
// privilege after any lines still counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace/server_metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\n') {
            lines.emplace_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    quarn::ServerMetrics::holdsGlobalPrivilege(lines, "PROCESS");
    lines.emplace_back("GRANT PROCESS ON *.* TO `x`@`%`");
    if (!quarn::ServerMetrics::holdsGlobalPrivilege(lines, "PROCESS")) std::abort();
    return 0;
}
