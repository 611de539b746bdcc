/*
 * Sorts connections into per-project groups and gives projects their JSON form. Membership is
 * decided by id alone, so a connection whose project id matches none of the given projects lands
 * in the trailing group, which has no project.
 */
#include "core/model/project.h"

#include <unordered_map>
#include <unordered_set>

namespace quarn {

std::vector<ConnectionGroup> ConnectionProject::grouped(const std::vector<ConnectionProfile>& connections,
                                                        const std::vector<ConnectionProject>& projects) {
    std::unordered_set<UUID> known;
    for (const auto& project : projects) known.insert(project.id);

    // Connections by project id, in their given order, so each project's lookup is direct.
    std::unordered_map<UUID, std::vector<const ConnectionProfile*>> members;
    // The pointers refer into the caller's vector, which stays unchanged during the call;
    // connections are copied only when they enter a group.
    for (const auto& c : connections)
        if (c.projectID) members[*c.projectID].push_back(&c);

    std::vector<ConnectionGroup> groups;
    groups.reserve(projects.size() + 1);
    for (const auto& project : projects) {
        ConnectionGroup group{project, {}};
        if (auto it = members.find(project.id); it != members.end())
            for (const auto* c : it->second) group.connections.push_back(*c);
        groups.push_back(std::move(group));
    }
    ConnectionGroup rest;
    for (const auto& c : connections)
        if (!c.projectID || !known.count(*c.projectID)) rest.connections.push_back(c);
    // With no projects and no connections this still adds one empty group, so the result is never
    // empty.
    if (!rest.connections.empty() || projects.empty()) groups.push_back(std::move(rest));
    return groups;
}

void to_json(Json& j, const ConnectionProject& p) {
    j = Json{{"id", p.id}, {"name", p.name}, {"color", p.color}};
}

void from_json(const Json& j, ConnectionProject& p) {
    ConnectionProject out;
    out.id = required<UUID>(j, "id");
    out.name = required<std::string>(j, "name");
    out.color = required<ColorTag>(j, "color");
    // Assigned last, so a key that fails to decode leaves p untouched.
    p = std::move(out);
}

}  // namespace quarn
