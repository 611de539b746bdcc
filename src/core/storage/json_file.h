#pragma once
// A JSON array of records in one file. load() never fails: a missing, unreadable or undecodable
// file reads as empty (all or nothing). save() replaces the file atomically (keeping the mode of the
// file it replaces; a new store file is private to its owner, 0600), holding an advisory lock
// on a lock file beside the store (url + ".lock") so writers in several processes take turns.
// A store file that is a symbolic link to a file kept elsewhere is written through the link: the
// replacement and the lock file are made beside the file the link points to.
// update() is the read-merge-write form for stores that several windows or processes change.
// A value; safe to use from any thread.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/quarn_paths.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace quarn {

// No store is read past this many bytes (the history, capped at 500 records, stays far below a
// megabyte); a bigger file reads as damaged.
inline constexpr std::uint64_t storeReadLimit = std::uint64_t{1} << 30;  // 1 GiB

// A store file's bytes: nothing when it is missing or damaged (unreadable, not a regular file —
// a FIFO is never waited on, a link to a device never read — or over storeReadLimit).
std::optional<std::string> readStoreBytes(const std::filesystem::path& url);

// The stores' text form: pretty-printed, keys sorted, invalid UTF-8 replaced rather than thrown on.
std::string encodeStoreJSON(const nlohmann::json& value);

// The lock file that serialises the writers of a store file.
std::filesystem::path storeLockFile(const std::filesystem::path& url);

// Renames a damaged store file aside (url + ".unreadable-" + UTC stamp, "-2", "-3"… when taken) so
// the next write doesn't destroy what the user may still recover. Throws the file system's error.
void setAsideUnreadable(const std::filesystem::path& url);

template <class Record>
class JSONFile {
  public:
    explicit JSONFile(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    // The records of a store file's bytes; nothing when they are not a JSON array of valid records.
    static std::optional<std::vector<Record>> decode(std::string_view bytes) {
        try {
            auto j = nlohmann::json::parse(bytes);
            if (!j.is_array()) return std::nullopt;
            std::vector<Record> out;
            out.reserve(j.size());
            for (const auto& element : j) out.push_back(element.template get<Record>());
            return out;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    static std::string encode(const std::vector<Record>& records) {
        nlohmann::json j = nlohmann::json::array();
        for (const auto& r : records) j.push_back(r);
        return encodeStoreJSON(j);
    }

    std::vector<Record> load() const {
        auto bytes = readStoreBytes(url_);
        if (!bytes) return {};
        auto records = decode(*bytes);
        return records ? std::move(*records) : std::vector<Record>{};
    }

    void save(const std::vector<Record>& records) const {
        QuarnPaths::ensure();
        std::string text = encode(records);
        const auto target = platform::resolvedForWriting(url_);
        platform::FileLock lock(storeLockFile(target));
        platform::writeFileKeepingMode(target, text);
    }

    // Under the store's lock: reads the records as stored now (a file that exists but can't be read
    // or decoded is set aside first and reads as empty), hands them to `change`, which returns the
    // list to keep, and writes that list atomically. Returns what was written. Throws the file
    // system's error, and whatever `change` throws (then nothing is written).
    template <class Change>
    std::vector<Record> update(Change&& change) const {
        QuarnPaths::ensure();
        platform::FileLock lock(storeLockFile(platform::resolvedForWriting(url_)));
        std::vector<Record> current;
        if (auto bytes = readStoreBytes(url_)) {
            auto records = decode(*bytes);
            if (records)
                current = std::move(*records);
            else
                setAsideUnreadable(url_);
        } else {
            // A file that can't be read goes aside; a folder in its place is left for the write to fail on.
            std::error_code ec;
            auto status = std::filesystem::symlink_status(url_, ec);
            if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
                setAsideUnreadable(url_);
        }
        std::vector<Record> next = change(std::move(current));
        // Resolved again: a damaged link was set aside above and the store is then a plain file.
        platform::writeFileKeepingMode(platform::resolvedForWriting(url_), encode(next));
        return next;
    }

  private:
    std::filesystem::path url_;
};

}  // namespace quarn
