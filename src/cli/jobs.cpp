/*
 * Loads the connection profiles into a map by id, so that each saved job finds its connection with
 * one lookup.
 */
#include <unordered_map>

#include "cli/commands.h"
#include "core/storage/record_stores.h"

namespace quarn::cli {

// One line per saved job: id, name, schedule, connection (or "?"), scope.
int jobsCommand(const Args&) {
    std::unordered_map<UUID, ConnectionProfile> connections;
    // When two profiles share an id the first one stays, which is also the one runCommand picks.
    for (auto& c : Stores::connections().load()) connections.try_emplace(c.id, std::move(c));
    for (const auto& job : Stores::jobs().load()) {
        auto it = connections.find(job.connectionID);
        const std::string connection = it == connections.end() ? "?" : it->second.displayName();
        printLine(job.id.uuidString() + "  " + job.name + "  [" + job.schedule.summary() + "]  " +
                  connection + "  " + job.scope.summary());
    }
    return 0;
}

}  // namespace quarn::cli
