#pragma once
// One query-log entry for a statement run for a connection, timed from when the recorder is made:
// the statement with its secrets masked, the connection's name, the caller's origin. Cheap; make one
// per statement on the thread that runs it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/connection.h"
#include "core/model/date.h"

namespace quarn {

struct StatementRecorder {
    const ConnectionProfile& profile;
    std::string_view sql;
    // Whether the entry also goes to the journal of writes; none judges it from the statement.
    std::optional<bool> isWrite = std::nullopt;
    Date date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void operator()(const std::string& database, std::optional<std::int64_t> rows,
                    std::optional<std::int64_t> affected, std::optional<std::string> error) const;
};

}  // namespace quarn
