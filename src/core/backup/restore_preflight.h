#pragma once
// What is checked before a restore: the dump's completeness, the MySQL Shell installation and the
// target server (reachability, local_infile, version change, binary-log privilege, schemas that
// already exist). Every finding is a check with a level; nothing is thrown and nothing changes on
// the server. Stateless.
#include <optional>
#include <string>
#include <vector>

#include "core/backup/dump_metadata.h"
#include "core/model/connection.h"
#include "core/model/restore_options.h"

namespace quarn {

struct PreflightCheck {
    enum class Level { ok, warning, blocker };

    std::string title;  // also the check's identity
    std::string detail;
    Level level = Level::ok;
    std::optional<std::string> fix;

    bool operator==(const PreflightCheck&) const = default;
};

namespace Preflight {

// The checks in the order they were made; one session at most, closed on every path.
std::vector<PreflightCheck> restore(const DumpInfo& dump, const ConnectionProfile& profile,
                                    const RestoreOptions& options);

}  // namespace Preflight
}  // namespace quarn
