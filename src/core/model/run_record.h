#pragma once
// One backup, restore or import run as the history keeps it. The running record written when a run
// starts and the final one share an id. A plain value; JSON form beside it (absent optionals are left out).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/uuid.h"

namespace quarn {

struct RunRecord {
    enum class Kind { backup, restore, import };
    enum class Status { running, succeeded, failed, cancelled };

    UUID id;
    Kind kind = Kind::backup;
    std::optional<UUID> jobID;
    UUID connectionID;
    std::string title;
    std::string path;  // a local folder, or "s3://" + bucket + "/" + key prefix
    Date startedAt{};
    std::optional<Date> finishedAt;
    Status status = Status::running;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> message;
    bool scheduled = false;

    // finishedAt - startedAt in seconds (negative when the clock went back); none while running.
    std::optional<double> duration() const;

    bool operator==(const RunRecord&) const = default;
};

QUARN_ENUM_TABLE(RunRecord::Kind, {{RunRecord::Kind::backup, "backup"},
                                   {RunRecord::Kind::restore, "restore"},
                                   {RunRecord::Kind::import, "import"}})
QUARN_ENUM_TABLE(RunRecord::Status, {{RunRecord::Status::running, "running"},
                                     {RunRecord::Status::succeeded, "succeeded"},
                                     {RunRecord::Status::failed, "failed"},
                                     {RunRecord::Status::cancelled, "cancelled"}})

void to_json(Json& j, const RunRecord& r);
// Throws a nlohmann::json exception for a missing required key, a wrong type or an unknown raw value.
void from_json(const Json& j, RunRecord& r);

}  // namespace quarn

template <>
struct std::hash<quarn::RunRecord> {
    std::size_t operator()(const quarn::RunRecord& r) const noexcept;
};
