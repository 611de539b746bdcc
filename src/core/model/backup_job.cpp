/*
 * Gives a backup job its readable labels, its folder name and its JSON form. The scope is a
 * variant, turned into text by one visitor and into JSON by another, and its decoder picks the
 * case by name. The slug is computed from the job's name and id at each call and feeds both the
 * local folder and the cloud prefix, so the two agree. Decoding a job or its options fills a fresh
 * value and assigns it at the end, so an exception leaves the caller's object as it was.
 */
#include "core/model/backup_job.h"

#include <algorithm>

#include "core/model/record_support.h"
#include "platform/environment.h"
#include "platform/unicode_text.h"

namespace quarn {

namespace {

// std::visit needs an overload for each alternative, so a new kind of scope won't compile until it
// is handled here and in ScopeEncode.
struct ScopeSummary {
    std::string operator()(const BackupScope::Instance&) const { return "Entire server"; }
    std::string operator()(const BackupScope::Schemas& s) const {
        // A single database is shown by name, other counts as a number: three names give "3
        // databases", an empty list "0 databases".
        if (s.names.size() == 1) return s.names.front();
        return std::to_string(s.names.size()) + " databases";
    }
    std::string operator()(const BackupScope::Tables& s) const {
        return std::to_string(s.tables.size()) + " table" + (s.tables.size() == 1 ? "" : "s") + " in " +
               s.schema;
    }
};

// The one outer key names the case and its value holds the payload, as in {"schemas": {"_0": ["a",
// "b"]}}. The keys must stay in step with from_json below, or saved jobs no longer load.
struct ScopeEncode {
    Json operator()(const BackupScope::Instance&) const { return {{"instance", Json::object()}}; }
    Json operator()(const BackupScope::Schemas& s) const { return {{"schemas", {{"_0", s.names}}}}; }
    Json operator()(const BackupScope::Tables& s) const {
        return {{"tables", {{"schema", s.schema}, {"tables", s.tables}}}};
    }
};

}  // namespace

std::string BackupScope::summary() const { return std::visit(ScopeSummary{}, value); }

std::int64_t activeProcessorCount() { return platform::activeProcessorCount(); }

std::int64_t DumpOptions::resolvedThreads() const {
    // Zero or a negative number means automatic: one thread per processor but at least 4, so 2
    // processors give 4 and 10 give 10. An explicit 1 stays 1.
    return threads > 0 ? threads : std::max<std::int64_t>(4, activeProcessorCount());
}

// Spaces become hyphens and other punctuation is dropped, so "Daily DB (v2)" gives "daily-db-v2".
// Renaming a job or changing these rules points it at a different folder from the one its earlier
// backups went to.
std::string BackupJob::slug() const {
    std::u32string kept;
    // Works on code points rather than bytes, so a multi-byte character is kept or dropped whole.
    for (char32_t c : platform::codePoints(platform::lowercased(name))) {
        if (c == U' ')
            kept.push_back(U'-');
        else if (c == U'-' || c == U'_' || platform::isAlphanumeric(c))
            kept.push_back(c);
    }
    // A name with nothing usable in it, such as "!!!", would give an empty folder name, so the id
    // stands in.
    if (kept.empty()) return id.lowercased();
    std::string slug = platform::utf8(kept);
    if (slug.size() <= maxSlugBytes) return slug;
    // Too long for one folder name: the longest whole-character start that leaves room for the
    // job's id, which keeps the name unique to the job and the same at every run.
    const std::string tail = "-" + id.lowercased();
    // The subtraction is unsigned, so maxSlugBytes must not be smaller than the tail. slug[cut] is
    // the first byte to be dropped; while it is a UTF-8 continuation byte the cut lies inside a
    // character and moves back. With "é" stored as C3 A9 and the cut on A9, it steps back to C3
    // and the whole letter goes.
    std::size_t cut = maxSlugBytes - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
    return slug.substr(0, cut) + tail;
}

std::filesystem::path BackupJob::jobFolder() const { return std::filesystem::path(destination) / slug(); }

std::string BackupJob::destinationLabel() const {
    // A cloud target takes precedence, so the local folder isn't shown for such a job.
    if (cloud) return "s3://" + cloud->bucket + "/" + cloud->jobPrefix(slug());
    return jobFolder().string();
}

void to_json(Json& j, const BackupScope& s) { j = std::visit(ScopeEncode{}, s.value); }

void from_json(const Json& j, BackupScope& s) {
    // The last branch below takes whatever isn't "instance" or "schemas", so a name added to this
    // list needs its own branch or it would be read as tables.
    auto [name, payload] = payloadCase(j, {"instance", "schemas", "tables"});
    if (name == "instance") {
        s = BackupScope::instance();
    } else if (name == "schemas") {
        s = BackupScope::schemas(required<std::vector<std::string>>(payload, "_0"));
    } else {
        auto schema = required<std::string>(payload, "schema");
        s = BackupScope::tables(std::move(schema), required<std::vector<std::string>>(payload, "tables"));
    }
}

void to_json(Json& j, const DumpOptions& o) {
    j = Json{{"threads", o.threads},
             {"compression", o.compression},
             {"compressionLevel", o.compressionLevel},
             {"bytesPerChunk", o.bytesPerChunk},
             {"consistent", o.consistent},
             {"skipConsistencyChecks", o.skipConsistencyChecks},
             {"includeUsers", o.includeUsers},
             {"includeRoutines", o.includeRoutines},
             {"includeEvents", o.includeEvents},
             {"includeTriggers", o.includeTriggers},
             {"checksum", o.checksum},
             {"maxRate", o.maxRate},
             {"excludeTables", o.excludeTables}};
}

// A key that is absent keeps the default from DumpOptions, so a file without some of the options
// still loads. Each field must be listed both here and in to_json to survive a save and a load.
void from_json(const Json& j, DumpOptions& o) {
    DumpOptions out;
    out.threads = intOrDefault(j, "threads", out.threads);
    out.compression = orDefault(j, "compression", out.compression);
    out.compressionLevel = intOrDefault(j, "compressionLevel", out.compressionLevel);
    out.bytesPerChunk = orDefault<std::string>(j, "bytesPerChunk", out.bytesPerChunk);
    out.consistent = orDefault<bool>(j, "consistent", out.consistent);
    out.skipConsistencyChecks = orDefault<bool>(j, "skipConsistencyChecks", out.skipConsistencyChecks);
    out.includeUsers = orDefault<bool>(j, "includeUsers", out.includeUsers);
    out.includeRoutines = orDefault<bool>(j, "includeRoutines", out.includeRoutines);
    out.includeEvents = orDefault<bool>(j, "includeEvents", out.includeEvents);
    out.includeTriggers = orDefault<bool>(j, "includeTriggers", out.includeTriggers);
    out.checksum = orDefault<bool>(j, "checksum", out.checksum);
    out.maxRate = orDefault<std::string>(j, "maxRate", out.maxRate);
    out.excludeTables = orDefault(j, "excludeTables", out.excludeTables);
    o = std::move(out);
}

void to_json(Json& j, const RetentionPolicy& r) { j = Json{{"keepLast", r.keepLast}}; }

void from_json(const Json& j, RetentionPolicy& r) { r.keepLast = requiredInt(j, "keepLast"); }

void to_json(Json& j, const BackupJob& job) {
    j = Json{{"id", job.id},
             {"name", job.name},
             {"connectionID", job.connectionID},
             {"scope", job.scope},
             {"destination", job.destination},
             {"options", job.options},
             {"schedule", job.schedule},
             {"retention", job.retention},
             {"enabled", job.enabled}};
    // The cloud target is the one field that may be missing, so it is added separately and read
    // back with optional in from_json.
    putOptional(j, "cloud", job.cloud);
}

void from_json(const Json& j, BackupJob& job) {
    BackupJob out;
    out.id = required<UUID>(j, "id");
    out.name = required<std::string>(j, "name");
    out.connectionID = required<UUID>(j, "connectionID");
    out.scope = required<BackupScope>(j, "scope");
    out.destination = required<std::string>(j, "destination");
    // The options object itself is required, even though the fields inside it may be left out.
    out.options = required<DumpOptions>(j, "options");
    out.schedule = required<Schedule>(j, "schedule");
    out.retention = required<RetentionPolicy>(j, "retention");
    out.enabled = required<bool>(j, "enabled");
    out.cloud = optional<CloudTarget>(j, "cloud");
    job = std::move(out);
}

}  // namespace quarn
