#include "cli/commands.h"
#include "cli/output.h"
#include "core/storage/stores.h"

namespace quarn::cli {

std::int64_t historyCount(const Args& args) {
    if (args.size() < 2) return defaultHistoryCount;
    return parseDecimal(args[1]).value_or(defaultHistoryCount);
}

int historyCommand(const Args& args) {
    const std::int64_t count = historyCount(args);
    // A missing or damaged file reads as empty; the command never writes the store.
    const auto records = Stores::history().load();
    if (count <= 0) return 0;
    std::size_t shown = 0;
    for (const auto& r : records) {
        if (shown++ == static_cast<std::uint64_t>(count)) break;
        printLine(dateText(r.startedAt) + "  " + std::string(rawValue(r.kind)) + "  " +
                  std::string(rawValue(r.status)) + "  " + r.title + "  " + r.message.value_or(""));
    }
    return 0;
}

}  // namespace quarn::cli
