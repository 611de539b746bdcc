/*
 * Turns one finished statement into a query-log entry and hands it to the shared log. The elapsed
 * time runs from the recorder's construction to this call, and error text is stored as passed,
 * without the masking the SQL gets.
 */
#include "core/sql/statement_recorder.h"

#include "core/sql/query_log.h"
#include "core/sql/redaction.h"
#include "core/sql/sql.h"

namespace quarn {

void StatementRecorder::operator()(const std::string& database, std::optional<std::int64_t> rows,
                                   std::optional<std::int64_t> affected,
                                   std::optional<std::string> error) const {
    QueryLogEntry e;
    e.id = UUID::random();
    e.date = date;
    e.connectionID = profile.id;
    e.connection = profile.displayName();
    e.database = database;
    e.sql = SQL::redactingSecrets(sql);
    e.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    e.rows = rows;
    e.affected = affected;
    e.error = std::move(error);
    e.origin = QueryLog::origin();
    // The raw text is judged, not the masked copy; a caller's explicit value, even false, wins.
    e.isWrite = isWrite.value_or(SQL::readOnlyViolation(sql).has_value());
    QueryLog::shared().record(std::move(e));
}

}  // namespace quarn
