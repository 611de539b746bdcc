/*
 * Keeps the run history through JSONFile's update, whose callback takes the whole list and returns
 * the one to keep.
 */
#include "core/storage/stores.h"

#include <algorithm>

namespace quarn::Stores {

JSONFile<RunRecord> history() { return JSONFile<RunRecord>(QuarnPaths::history()); }

void upsertHistory(const RunRecord& record) {
    history().update([&](std::vector<RunRecord> list) {
        auto same =
            std::find_if(list.begin(), list.end(), [&](const RunRecord& r) { return r.id == record.id; });
        if (same != list.end())
            *same = record;
        else
            list.insert(list.begin(), record);
        // A new record was put in front, so the stable sort leaves it ahead of others with an
        // equal start time.
        std::stable_sort(list.begin(), list.end(),
                         [](const RunRecord& a, const RunRecord& b) { return a.startedAt > b.startedAt; });
        // Cutting after the sort drops the earliest starts, even the record just added.
        if (list.size() > historyLimit) list.resize(historyLimit);
        return list;
    });
}

void upsertHistoryQuietly(const RunRecord& record) noexcept {
    try {
        upsertHistory(record);
    } catch (...) {
    }
}

}  // namespace quarn::Stores
