#pragma once
// The merge step of the workspace stores' read-merge-write: what another window or process stored
// since this caller last read the file, and that the caller neither holds nor removed itself.
#include <unordered_set>
#include <vector>

#include "core/model/uuid.h"

namespace quarn::workspace_internal {

// The records of `stored` whose id is neither in `mine` nor in `removedFrom` (the caller's list
// before its change: a record it held then and not now is one it removed), in stored order.
template <class Record>
std::vector<Record> unseenRecords(const std::vector<Record>& mine, const std::vector<Record>* removedFrom,
                                  std::vector<Record> stored) {
    std::unordered_set<UUID> known;
    known.reserve(mine.size() + (removedFrom ? removedFrom->size() : 0));
    for (const auto& r : mine) known.insert(r.id);
    if (removedFrom)
        for (const auto& r : *removedFrom) known.insert(r.id);
    std::vector<Record> out;
    for (auto& r : stored)
        if (!known.contains(r.id)) out.push_back(std::move(r));
    return out;
}

}  // namespace quarn::workspace_internal
