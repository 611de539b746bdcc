#pragma once
// The user's choices for one restore through MySQL Shell's load utility. A plain value, safe to
// copy across threads; every JSON key is required.
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/json_codec.h"

namespace quarn {

enum class DeferIndexes { off, fulltext, all };

QUARN_ENUM_TABLE(DeferIndexes, {{DeferIndexes::off, "off"},
                                {DeferIndexes::fulltext, "fulltext"},
                                {DeferIndexes::all, "all"}})

struct RestoreOptions {
    std::int64_t threads = 0;  // 0 or less: automatic
    std::string targetSchema;  // when set, the one schema the dump is loaded into
    DeferIndexes deferIndexes = DeferIndexes::off;
    bool analyzeTables = false;
    bool skipBinlog = false;
    bool ignoreVersion = false;
    bool ignoreExistingObjects = false;
    bool loadUsers = false;
    bool startOver = false;
    std::vector<std::string> includeSchemas;  // when not empty, only these schemas are loaded
    bool replaceExisting = false;
    std::string safetyBackupFolder;  // empty: no safety backup

    // threads when above 0, otherwise the larger of 4 and the active processor count (read now).
    std::int64_t resolvedThreads() const;
    // targetSchema alone when set, else includeSchemas; empty means every schema of the dump.
    std::vector<std::string> targetSchemas() const;

    bool operator==(const RestoreOptions&) const = default;
};

void to_json(Json& j, const RestoreOptions& o);
void from_json(const Json& j, RestoreOptions& o);

}  // namespace quarn
