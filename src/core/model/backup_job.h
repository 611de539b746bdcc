#pragma once
// A saved backup job and its parts: what to dump (BackupScope), how (DumpOptions, Compression),
// when (Schedule), how many dumps to keep (RetentionPolicy), and optionally a bucket to write to
// instead of a local folder (CloudTarget). Values saved in "jobs.json"; safe to copy across threads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/cloud_target.h"
#include "core/model/json_codec.h"
#include "core/model/schedule.h"
#include "core/model/uuid.h"

namespace quarn {

struct BackupScope {
    struct Instance {
        bool operator==(const Instance&) const = default;
    };
    struct Schemas {
        std::vector<std::string> names;  // stored under "_0"
        bool operator==(const Schemas&) const = default;
    };
    struct Tables {
        std::string schema;
        std::vector<std::string> tables;
        bool operator==(const Tables&) const = default;
    };

    std::variant<Instance, Schemas, Tables> value;

    static BackupScope instance() { return {Instance{}}; }
    static BackupScope schemas(std::vector<std::string> names) { return {Schemas{std::move(names)}}; }
    static BackupScope tables(std::string schema, std::vector<std::string> tables) {
        return {Tables{std::move(schema), std::move(tables)}};
    }

    // "Entire server", the one schema's name, "2 databases", "1 table in shop", "3 tables in shop".
    std::string summary() const;

    bool operator==(const BackupScope&) const = default;
};

enum class Compression { zstd, gzip, none };

QUARN_ENUM_TABLE(Compression,
                 {{Compression::zstd, "zstd"}, {Compression::gzip, "gzip"}, {Compression::none, "none"}})

// MySQL Shell's dump settings; the member defaults are those a missing key takes.
struct DumpOptions {
    std::int64_t threads = 0;  // 0 or less: automatic
    Compression compression = Compression::zstd;
    std::int64_t compressionLevel = 1;
    std::string bytesPerChunk = "64M";  // empty turns chunking off
    bool consistent = true;
    bool skipConsistencyChecks = false;
    bool includeUsers = true;
    bool includeRoutines = true;
    bool includeEvents = true;
    bool includeTriggers = true;
    bool checksum = true;
    std::string maxRate;  // empty for no limit
    std::vector<std::string> excludeTables;

    // threads when above 0, otherwise the larger of 4 and the active processor count (read now).
    std::int64_t resolvedThreads() const;

    bool operator==(const DumpOptions&) const = default;
};

struct RetentionPolicy {
    std::int64_t keepLast = 0;  // 0 or less keeps every dump
    bool operator==(const RetentionPolicy&) const = default;
};

struct BackupJob {
    UUID id;
    std::string name;
    UUID connectionID;
    BackupScope scope;
    std::string destination;
    DumpOptions options;
    Schedule schedule;
    RetentionPolicy retention;
    bool enabled = true;
    std::optional<CloudTarget> cloud;

    // The job's folder name: the name lower-cased, spaces as "-", only letters, marks, numbers,
    // "-" and "_" kept; the lower-case id when nothing is left. Never empty. One that would pass
    // the file systems' limit of 255 bytes for a name is cut (at a character) and ended by "-"
    // and the lower-case id, so it stays unique to the job and the same at every run.
    std::string slug() const;
    static constexpr std::size_t maxSlugBytes = 255;
    // destination with the slug appended, unchanged otherwise (not expanded or created).
    std::filesystem::path jobFolder() const;
    // The job folder's path, or "s3://bucket/" + the job's prefix in the bucket.
    std::string destinationLabel() const;

    bool operator==(const BackupJob&) const = default;
};

// The active processor count, at least 1.
std::int64_t activeProcessorCount();

void to_json(Json& j, const BackupScope& s);
void from_json(const Json& j, BackupScope& s);
void to_json(Json& j, const DumpOptions& o);
// Every key is optional and takes the member default.
void from_json(const Json& j, DumpOptions& o);
void to_json(Json& j, const RetentionPolicy& r);
void from_json(const Json& j, RetentionPolicy& r);
void to_json(Json& j, const BackupJob& job);
// Every key but cloud is required.
void from_json(const Json& j, BackupJob& job);

}  // namespace quarn
