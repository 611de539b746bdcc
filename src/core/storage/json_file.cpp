#include "core/storage/json_file.h"

#include <fmt/format.h>

#include <chrono>

namespace quarn {

std::string encodeStoreJSON(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path storeLockFile(const std::filesystem::path& url) {
    auto lock = url;
    lock += ".lock";
    return lock;
}

namespace {

std::string stampNow() {
    auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto day = std::chrono::floor<std::chrono::days>(t);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss<std::chrono::seconds> hms{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

void setAsideUnreadable(const std::filesystem::path& url) {
    auto base = url.string() + ".unreadable-" + stampNow();
    std::filesystem::path target = base;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n)
        target = base + "-" + std::to_string(n);
    std::filesystem::rename(url, target);
}

}  // namespace quarn
