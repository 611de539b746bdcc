#pragma once
// Run records as the tests build them: one builder instead of a copy in every test file.
#include <string>
#include <utility>

#include "core/model/date.h"
#include "core/model/run_record.h"
#include "core/model/uuid.h"

namespace quarn::test {

// A backup run of `title` into `path` started at `startedAt`, with a fresh id; everything else at
// the record's defaults (running, not scheduled).
inline RunRecord runRecord(std::string title, std::string path, Date startedAt,
                           UUID connectionID = UUID::random()) {
    RunRecord r;
    r.id = UUID::random();
    r.connectionID = connectionID;
    r.title = std::move(title);
    r.path = std::move(path);
    r.startedAt = startedAt;
    return r;
}

// The scheduled "Nightly" run of 2025-03-01 02:30 UTC, ended with `status`: what the alert tests send.
inline RunRecord nightlyRun(RunRecord::Status status) {
    RunRecord r =
        runRecord("Nightly", "/backups/nightly/2025-03-01_02-30-00", *parseISO8601("2025-03-01T02:30:00Z"));
    r.status = status;
    r.scheduled = true;
    return r;
}

}  // namespace quarn::test
