#pragma once
// The process-wide log of the statements the core sends to MySQL servers: the newest 3000 entries in
// memory, a change notification coalesced to at most one per 0.15 s, and every write appended as one
// JSON line to the journal "writes.jsonl" in the data folder's logs folder (rotated past 20,000,000
// bytes). `QueryLog::shared()` lives for the whole process; every member is safe from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_codec.h"

namespace quarn {

// Which part of the application ran a statement.
enum class QueryOrigin { app, editor, grid, action };

QUARN_ENUM_TABLE(QueryOrigin, {{QueryOrigin::app, "app"},
                               {QueryOrigin::editor, "editor"},
                               {QueryOrigin::grid, "grid"},
                               {QueryOrigin::action, "action"}})

inline constexpr QueryOrigin allQueryOrigins[] = {QueryOrigin::app, QueryOrigin::editor, QueryOrigin::grid,
                                                  QueryOrigin::action};
std::string_view label(QueryOrigin origin);

// One logged statement.
struct QueryLogEntry {
    UUID id = UUID::random();
    Date date{};
    UUID connectionID;
    std::string connection;
    std::string database;
    std::string sql;
    std::int64_t milliseconds = 0;
    std::optional<std::int64_t> rows;
    std::optional<std::int64_t> affected;
    std::optional<std::string> error;
    QueryOrigin origin = QueryOrigin::app;
    bool isWrite = false;

    bool operator==(const QueryLogEntry&) const = default;
};

void to_json(Json& j, const QueryLogEntry& e);
void from_json(const Json& j, QueryLogEntry& e);
// One journal line without its line feed: the keys in declaration order, compact.
std::string journalLine(const QueryLogEntry& e);

class QueryLog {
  public:
    // Runs a block after a delay on its own thread (the stand-in for the main queue); tests drive their own.
    class Dispatcher {
      public:
        virtual ~Dispatcher() = default;
        virtual void after(std::chrono::milliseconds delay, std::function<void()> block) = 0;
    };

    static constexpr std::size_t capacity = 3000;
    static constexpr std::size_t maxSQLLength = 4000;
    static constexpr std::string_view didChange = "QuarnQueryLogDidChange";
    static constexpr std::int64_t rotationBytes = 20'000'000;
    static constexpr std::chrono::milliseconds notifyDelay{150};

    static QueryLog& shared();

    // A log of its own, for tests: `dispatcher` null uses the shared timer thread; `clock` names rotated
    // journals.
    explicit QueryLog(std::shared_ptr<Dispatcher> dispatcher = nullptr,
                      std::function<Date()> clock = nullptr);
    ~QueryLog();
    QueryLog(const QueryLog&) = delete;
    QueryLog& operator=(const QueryLog&) = delete;

    // Never fails; journal errors are swallowed and the entry stays in memory.
    void record(QueryLogEntry entry);
    std::vector<QueryLogEntry> entries() const;
    // Empties the memory log (not the journal) and notifies.
    void clear();

    // Observers of `didChange`, called on the dispatcher's thread with no arguments.
    using ObserverID = std::uint64_t;
    ObserverID addObserver(std::function<void()> observer);
    void removeObserver(ObserverID id);

    // The newest `limit` lines of the current journal, newest first; unreadable lines are skipped.
    static std::vector<QueryLogEntry> loadWrites(std::int64_t limit);
    static std::filesystem::path writeLog();

    // The origin bound on this thread (app outside any binding). A thread started on behalf of a
    // caller binds the caller's origin again with its own scope.
    static QueryOrigin origin();
    class OriginScope {
      public:
        explicit OriginScope(QueryOrigin origin);
        ~OriginScope();
        OriginScope(const OriginScope&) = delete;
        OriginScope& operator=(const OriginScope&) = delete;

      private:
        QueryOrigin previous_;
    };

    // The statement text as the log keeps it: at most 4000 user-perceived characters, then a marker.
    static std::string cut(std::string sql);

  private:
    struct State;
    void notify();
    std::shared_ptr<State> state_;
};

}  // namespace quarn
