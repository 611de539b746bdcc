#pragma once
// What a MySQL Shell dump folder holds, read from its metadata files ("@.json", "@.done.json",
// "@.users.sql", "@.checksums.json"), for a local folder or (through the cloud catalog) a bucket
// folder; the time stamp that names dump folders; and the disk measures used with them.
// Everything here is stateless and safe from any thread; nothing changes on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/cloud_target.h"
#include "core/model/date.h"

namespace quarn {

struct DumpInfo {
    // A local dump folder's path, or "s3://bucket/folder" for a dump in a bucket.
    std::string url;
    Date date;
    bool complete = false;
    std::vector<std::string> schemas;
    std::optional<std::string> serverVersion;
    std::optional<std::string> shellVersion;
    std::optional<std::string> dumpType;
    std::optional<std::string> compression;
    std::optional<std::int64_t> dataBytes;
    std::int64_t diskBytes = 0;
    bool hasUsers = false;
    bool hasChecksums = false;
    std::optional<std::int64_t> tableCount;
    std::optional<CloudTarget> cloud;
    std::optional<std::string> cloudKey;

    // The path of url: the folder path, or "/folder" of a bucket dump.
    std::string id() const;
    bool isCloud() const { return cloud.has_value(); }
    bool operator==(const DumpInfo&) const = default;
};

// 0001-01-01T00:00:00Z, the date of a dump that tells nothing about its age.
inline constexpr Date distantPast{std::chrono::seconds(-62135596800)};

namespace DumpInspector {

// Throws QuarnError::invalidDump without a readable "@.json" or when it is no JSON object, and the
// JSON parser's error when it is not JSON.
DumpInfo inspect(const std::filesystem::path& folder);
// The documents of one dump; diskBytes 0, hasChecksums false, no cloud fields. The last path
// component of url is tried as a folder time stamp.
DumpInfo parse(std::string_view meta, const std::optional<std::string>& done, const std::string& url,
               Date fallbackDate);
// A date as MySQL Shell writes it ("2025-03-01 14:05:09[.ffffff]", UTC), or ISO 8601 with or
// without a fraction.
std::optional<Date> parseShellDate(std::string_view text);
// "@.done.json" exists in the folder; its content is not read.
bool isComplete(const std::filesystem::path& folder);

}  // namespace DumpInspector

namespace DiskSpace {

// Bytes of all files under the folder; 0 when it can't be read.
std::int64_t size(const std::filesystem::path& folder);
// Free bytes of the volume holding path, for an unprivileged user; absent when unknown.
std::optional<std::int64_t> available(const std::filesystem::path& path);

}  // namespace DiskSpace

}  // namespace quarn
