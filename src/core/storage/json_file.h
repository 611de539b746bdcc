#pragma once
// A JSON array of records in one file. load() never fails: a missing, unreadable or undecodable
// file reads as empty (all or nothing). save() replaces the file atomically (keeping the mode of the
// file it replaces; a new store file is private to its owner, 0600), holding an advisory lock
// on a lock file beside the store (url + ".lock") so writers in several processes take turns.
// A value; safe to use from any thread.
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

// The stores' text form: pretty-printed, keys sorted, invalid UTF-8 replaced rather than thrown on.
std::string encodeStoreJSON(const nlohmann::json& value);

// The lock file that serialises the writers of a store file.
std::filesystem::path storeLockFile(const std::filesystem::path& url);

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
        auto bytes = platform::readFile(url_);
        if (!bytes) return {};
        auto records = decode(*bytes);
        return records ? std::move(*records) : std::vector<Record>{};
    }

    void save(const std::vector<Record>& records) const {
        QuarnPaths::ensure();
        std::string text = encode(records);
        platform::FileLock lock(storeLockFile(url_));
        platform::writeFileKeepingMode(url_, text);
    }

private:
    std::filesystem::path url_;
};

}  // namespace quarn
