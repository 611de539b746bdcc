#pragma once
// A named, coloured group of saved connections, kept in "projects.json"; a connection names its
// project through projectID. Values, safe to copy across threads.
#include <optional>
#include <string>
#include <vector>

#include "core/model/connection.h"
#include "core/model/json_codec.h"
#include "core/model/uuid.h"

namespace quarn {

struct ConnectionGroup;

struct ConnectionProject {
    UUID id;
    std::string name;
    ColorTag color = ColorTag::none;

    // One group per given project (in the projects' order, empty ones too), then one group of the
    // connections that belong to no listed project when there are any or no project was given.
    // Orders come from the callers' lists; comparison is by id.
    static std::vector<ConnectionGroup> grouped(const std::vector<ConnectionProfile>& connections,
                                                const std::vector<ConnectionProject>& projects);

    bool operator==(const ConnectionProject&) const = default;
};

struct ConnectionGroup {
    std::optional<ConnectionProject> project;
    std::vector<ConnectionProfile> connections;

    bool operator==(const ConnectionGroup&) const = default;
};

void to_json(Json& j, const ConnectionProject& p);
// All three keys are required.
void from_json(const Json& j, ConnectionProject& p);

}  // namespace quarn
