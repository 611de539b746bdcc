#include "core/storage/stores.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "platform/file_lock.h"
#include "platform/files.h"

namespace quarn::Stores {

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

// Keeps a damaged history for the user to look at instead of replacing it.
void setAside(const std::filesystem::path& file) {
    auto base = file.string() + ".unreadable-" + stampNow();
    std::filesystem::path target = base;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n)
        target = base + "-" + std::to_string(n);
    std::filesystem::rename(file, target);
}

// The current history; a file that exists but is unreadable or undecodable is set aside.
std::vector<RunRecord> readForUpdate(const std::filesystem::path& file) {
    auto bytes = platform::readFile(file);
    if (!bytes) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
        setAside(file);
        return {};
    }
    auto records = JSONFile<RunRecord>::decode(*bytes);
    if (!records) {
        setAside(file);
        return {};
    }
    return std::move(*records);
}

}  // namespace

JSONFile<RunRecord> history() { return JSONFile<RunRecord>(QuarnPaths::history()); }

void upsertHistory(const RunRecord& record) {
    QuarnPaths::ensure();
    const auto file = QuarnPaths::history();
    platform::FileLock lock(storeLockFile(file));

    auto list = readForUpdate(file);
    auto same = std::find_if(list.begin(), list.end(), [&](const RunRecord& r) { return r.id == record.id; });
    if (same != list.end())
        *same = record;
    else
        list.insert(list.begin(), record);
    std::stable_sort(list.begin(), list.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.startedAt > b.startedAt; });
    if (list.size() > historyLimit) list.resize(historyLimit);

    platform::writeFileAtomically(file, JSONFile<RunRecord>::encode(list));
}

void upsertHistoryQuietly(const RunRecord& record) noexcept {
    try {
        upsertHistory(record);
    } catch (...) {
    }
}

}  // namespace quarn::Stores
