#pragma once
// A JSON array of records in one file. load() never fails: a missing, unreadable or undecodable
// file reads as empty (all or nothing). save() replaces the file atomically.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage/quarn_paths.h"
#include "platform/files.h"

namespace quarn {

// The stores' text form: pretty-printed, keys sorted, invalid UTF-8 replaced rather than thrown on.
std::string encodeStoreJSON(const nlohmann::json& value);

template <class Record>
class JSONFile {
public:
    explicit JSONFile(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    std::vector<Record> load() const {
        try {
            auto bytes = platform::readFile(url_);
            if (!bytes) return {};
            auto j = nlohmann::json::parse(*bytes);
            if (!j.is_array()) return {};
            std::vector<Record> out;
            out.reserve(j.size());
            for (const auto& element : j) out.push_back(element.template get<Record>());
            return out;
        } catch (...) {
            return {};
        }
    }

    void save(const std::vector<Record>& records) const {
        QuarnPaths::ensure();
        nlohmann::json j = nlohmann::json::array();
        for (const auto& r : records) j.push_back(r);
        platform::writeFileAtomically(url_, encodeStoreJSON(j));
    }

private:
    std::filesystem::path url_;
};

}  // namespace quarn
