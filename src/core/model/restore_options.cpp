/*
 * Works out the effective thread count and schema list of a restore and converts its options to
 * and from JSON. The stored form keeps the raw choices, so an automatic thread count is resolved
 * on each call and not frozen into the record.
 */
#include "core/model/restore_options.h"

#include <algorithm>

#include "core/model/backup_job.h"
#include "core/model/record_support.h"

namespace quarn {

std::int64_t RestoreOptions::resolvedThreads() const {
    // With threads at 0, two processors give 4 and sixteen give 16. An explicit 1 stays 1, as the
    // minimum of 4 applies only to the automatic case.
    return threads > 0 ? threads : std::max<std::int64_t>(4, activeProcessorCount());
}

std::vector<std::string> RestoreOptions::targetSchemas() const {
    // A set targetSchema takes precedence, and includeSchemas is then ignored here.
    if (!targetSchema.empty()) return {targetSchema};
    return includeSchemas;
}

void to_json(Json& j, const RestoreOptions& o) {
    j = Json{{"threads", o.threads},
             {"targetSchema", o.targetSchema},
             {"deferIndexes", o.deferIndexes},
             {"analyzeTables", o.analyzeTables},
             {"skipBinlog", o.skipBinlog},
             {"ignoreVersion", o.ignoreVersion},
             {"ignoreExistingObjects", o.ignoreExistingObjects},
             {"loadUsers", o.loadUsers},
             {"startOver", o.startOver},
             {"includeSchemas", o.includeSchemas},
             {"replaceExisting", o.replaceExisting},
             {"safetyBackupFolder", o.safetyBackupFolder}};
}

void from_json(const Json& j, RestoreOptions& o) {
    // Decoding fills a separate value, so a failure halfway leaves o as it was. The keys must
    // match those written by to_json.
    RestoreOptions out;
    out.threads = requiredInt(j, "threads");
    out.targetSchema = required<std::string>(j, "targetSchema");
    out.deferIndexes = required<DeferIndexes>(j, "deferIndexes");
    out.analyzeTables = required<bool>(j, "analyzeTables");
    out.skipBinlog = required<bool>(j, "skipBinlog");
    out.ignoreVersion = required<bool>(j, "ignoreVersion");
    out.ignoreExistingObjects = required<bool>(j, "ignoreExistingObjects");
    out.loadUsers = required<bool>(j, "loadUsers");
    out.startOver = required<bool>(j, "startOver");
    out.includeSchemas = required<std::vector<std::string>>(j, "includeSchemas");
    out.replaceExisting = required<bool>(j, "replaceExisting");
    out.safetyBackupFolder = required<std::string>(j, "safetyBackupFolder");
    o = std::move(out);
}

}  // namespace quarn
