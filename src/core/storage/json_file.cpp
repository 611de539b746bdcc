/*
 * Supplies the non-template half of the JSON stores: bounded reading, text encoding, lock-file
 * naming and moving damaged files aside.
 */
#include "core/storage/json_file.h"

#include "core/model/date.h"
#include "platform/date_format.h"

namespace quarn {

std::string encodeStoreJSON(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> readStoreBytes(const std::filesystem::path& url) {
    auto read = platform::readRegularFile(url, storeReadLimit);
    if (read.outcome != platform::BoundedRead::Outcome::read) return std::nullopt;
    return std::move(read.bytes);
}

std::filesystem::path storeLockFile(const std::filesystem::path& url) {
    auto lock = url;
    // Appends to the whole name, so a.json gives a.json.lock, not a.lock.
    lock += ".lock";
    return lock;
}

namespace {

std::string stampNow() { return platform::formatUTC(now(), "yyyyMMddTHHmmssZ"); }

}  // namespace

void setAsideUnreadable(const std::filesystem::path& url) {
    auto base = url.string() + ".unreadable-" + stampNow();
    std::filesystem::path target = base;
    // The link itself is examined, so even a dangling link counts as a taken name. If base and
    // base-2 exist, the loop stops at base-3.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n)
        target = base + "-" + std::to_string(n);
    std::filesystem::rename(url, target);
}

}  // namespace quarn
