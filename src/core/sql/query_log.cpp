/*
 * Keeps recent queries in a bounded buffer in memory and appends the writes among them to a
 * journal with one JSON object per line. An entry is shortened, buffered, written to the journal
 * if it is a write, and then announced to observers; loadWrites reads the journal back from its
 * end. One mutex in State guards the buffer, the observers and the journal writes. Announcements
 * are delayed and merged, and run on a timer thread shared by the logs that were given no
 * dispatcher.
 */
#include "core/sql/query_log.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/storage/quarn_paths.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/unicode_text.h"

namespace quarn {

std::string_view label(QueryOrigin origin) {
    switch (origin) {
        case QueryOrigin::app:
            return "Quarn";
        case QueryOrigin::editor:
            return "Editor";
        case QueryOrigin::grid:
            return "Grid edit";
        case QueryOrigin::action:
            return "Action";
    }
    return "";
}

namespace {

// A template so that one list of fields serves both Json and ordered_json; the latter keeps the
// order of these assignments in the journal. Unset optionals leave their key out, and from_json
// reads those keys as optional.
template <class J>
void encode(J& j, const QueryLogEntry& e) {
    j["id"] = e.id.uuidString();
    j["date"] = formatISO8601(e.date);
    j["connectionID"] = e.connectionID.uuidString();
    j["connection"] = e.connection;
    j["database"] = e.database;
    j["sql"] = e.sql;
    j["milliseconds"] = e.milliseconds;
    if (e.rows) j["rows"] = *e.rows;
    if (e.affected) j["affected"] = *e.affected;
    if (e.error) j["error"] = *e.error;
    j["origin"] = std::string(rawValue(e.origin));
    j["isWrite"] = e.isWrite;
}

// The shared timer thread that delivers change notifications. The thread belongs to the timer,
// which stops and joins it when the last log using it goes away.
class TimerThread final : public QueryLog::Dispatcher {
  public:
    TimerThread() : thread_([this](std::stop_token stop) { run(stop); }) {}
    void after(std::chrono::milliseconds delay, std::function<void()> block) override {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace(std::chrono::steady_clock::now() + delay, std::move(block));
        }
        wake_.notify_one();
    }

  private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (queue_.empty()) {
                wake_.wait(lock, stop, [&] { return !queue_.empty(); });
                continue;
            }
            auto due = queue_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, stop, due, [] { return false; });
                continue;
            }
            auto block = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
            // The block is out of the queue and runs unlocked, so it may call after() itself; with
            // the mutex held that would deadlock.
            lock.unlock();
            block();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable_any wake_;
    // A multimap, because two blocks may be due at the same instant; equal times run in the order
    // they were queued.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> queue_;
    std::jthread thread_;  // last: it starts once the queue exists and stops before the queue goes
};

std::shared_ptr<QueryLog::Dispatcher> timerThread() {
    // Never destroyed: a notification may still be due while the process exits.
    static auto* timer = new std::shared_ptr<QueryLog::Dispatcher>(std::make_shared<TimerThread>());
    return *timer;
}

// Each thread starts with `app`; a thread started inside an OriginScope does not inherit its
// origin.
thread_local QueryOrigin boundOrigin = QueryOrigin::app;

}  // namespace

void to_json(Json& j, const QueryLogEntry& e) {
    j = Json::object();
    encode(j, e);
}

void from_json(const Json& j, QueryLogEntry& e) {
    e.id = required<UUID>(j, "id");
    e.date = required<Date>(j, "date");
    e.connectionID = required<UUID>(j, "connectionID");
    e.connection = required<std::string>(j, "connection");
    e.database = required<std::string>(j, "database");
    e.sql = required<std::string>(j, "sql");
    e.milliseconds = required<std::int64_t>(j, "milliseconds");
    e.rows = optional<std::int64_t>(j, "rows");
    e.affected = optional<std::int64_t>(j, "affected");
    e.error = optional<std::string>(j, "error");
    e.origin = required<QueryOrigin>(j, "origin");
    e.isWrite = required<bool>(j, "isWrite");
}

// The dump is compact and JSON escapes line feeds inside strings, so an entry with a multi-line
// statement still takes one line, as lastLines needs.
std::string journalLine(const QueryLogEntry& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    encode(j, e);
    // Text from the editor may hold bytes that are not UTF-8; they become U+FFFD rather than lose the line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct QueryLog::State {
    std::mutex lock;  // guards everything below and every write to the journal
    std::vector<QueryLogEntry> buffer;
    bool notifyPending = false;
    std::map<ObserverID, std::function<void()>> observers;
    ObserverID nextObserver = 1;
    std::shared_ptr<Dispatcher> dispatcher;
    std::function<Date()> clock;

    void persist(const QueryLogEntry& entry);
};

QueryLog& QueryLog::shared() {
    static QueryLog* log = new QueryLog();  // outlives every static that might still record at exit
    return *log;
}

QueryLog::QueryLog(std::shared_ptr<Dispatcher> dispatcher, std::function<Date()> clock)
    : state_(std::make_shared<State>()) {
    state_->dispatcher = dispatcher ? std::move(dispatcher) : timerThread();
    state_->clock = clock ? std::move(clock) : [] { return now(); };
}

QueryLog::~QueryLog() = default;

std::string QueryLog::cut(std::string sql) {
    // Characters are never more than code points, and code points never more than bytes.
    if (sql.size() <= maxSQLLength) return sql;
    // Counting stops past the limit: a multi-megabyte statement is not walked twice.
    std::size_t codePoints = 0;
    // Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9, where C3 counts and
    // A9, masked to 80, does not.
    for (std::size_t i = 0; i < sql.size() && codePoints <= maxSQLLength; ++i)
        codePoints += (static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80;
    if (codePoints <= maxSQLLength) return sql;

    // The cut falls between whole graphemes, so a letter is not parted from its combining accent.
    // `total` is the length of the uncut statement, which the marker reports.
    const auto prefix = platform::graphemePrefix(sql, maxSQLLength);
    if (prefix.total <= maxSQLLength) return sql;
    sql.resize(prefix.bytes);
    sql += " \u2026 [" + platform::groupedInteger(static_cast<std::int64_t>(prefix.total)) + " characters]";
    return sql;
}

std::filesystem::path QueryLog::writeLog() { return QuarnPaths::logs() / "writes.jsonl"; }

// The caller must hold `lock`. Failures are swallowed, since a journal that cannot be written must
// not make the recorded query fail.
void QueryLog::State::persist(const QueryLogEntry& entry) {
    std::filesystem::path journal;
    try {
        QuarnPaths::ensure();
        journal = writeLog();
    } catch (...) {
        return;
    }
    std::string line;
    try {
        line = journalLine(entry) + "\n";
    } catch (...) {
        return;
    }
    // The size is checked before the append, so a journal may exceed the limit by its last entry
    // and is moved aside at the next write.
    if (auto size = platform::fileSize(journal); size && *size > rotationBytes) {
        std::string stamp = formatISO8601(clock());
        // Colons are not allowed in file names on every platform: 12:30:05 becomes 12-30-05.
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        auto rotated = journal.parent_path() / ("writes-" + stamp + ".jsonl");
        // Never over an earlier rotated journal: a name already taken leaves the journal where it is.
        platform::renameWithoutReplacing(journal, rotated);
    }
    platform::appendToFile(journal, line, 0600);
}

void QueryLog::record(QueryLogEntry entry) {
    entry.sql = cut(std::move(entry.sql));
    {
        std::lock_guard lock(state_->lock);
        state_->buffer.push_back(entry);
        if (state_->buffer.size() > capacity)
            state_->buffer.erase(
                state_->buffer.begin(),
                state_->buffer.begin() + static_cast<std::ptrdiff_t>(state_->buffer.size() - capacity));
    }
    if (entry.isWrite) {
        // The lock was released in between, so with several threads the journal's order can differ
        // from the buffer's.
        std::lock_guard lock(state_->lock);
        state_->persist(entry);
    }
    // Must run unlocked: notify takes the same mutex, which is not recursive.
    notify();
}

std::vector<QueryLogEntry> QueryLog::entries() const {
    std::lock_guard lock(state_->lock);
    return state_->buffer;
}

// Empties the buffer only; the journal on disk stays.
void QueryLog::clear() {
    {
        std::lock_guard lock(state_->lock);
        state_->buffer.clear();
    }
    notify();
}

void QueryLog::notify() {
    {
        std::lock_guard lock(state_->lock);
        if (state_->notifyPending) return;
        state_->notifyPending = true;
    }
    // A weak pointer, so that a pending notification does not keep the state of a destroyed log
    // alive.
    std::weak_ptr<State> weak = state_;
    state_->dispatcher->after(notifyDelay, [weak] {
        auto state = weak.lock();
        if (!state) return;
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(state->lock);
            // Cleared before the observers run, so that a query recorded from now on schedules
            // another notification instead of being missed.
            state->notifyPending = false;
            // Copied so that observers run unlocked and may read entries or remove themselves. One
            // removed after this copy can still be called once more.
            for (auto& [id, observer] : state->observers) observers.push_back(observer);
        }
        for (auto& observer : observers) observer();
    });
}

QueryLog::ObserverID QueryLog::addObserver(std::function<void()> observer) {
    std::lock_guard lock(state_->lock);
    ObserverID id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    return id;
}

void QueryLog::removeObserver(ObserverID id) {
    std::lock_guard lock(state_->lock);
    state_->observers.erase(id);
}

namespace {

// The last `limit` non-empty lines of a file, newest first, reading only as much of its end as that
// takes (the stretch read doubles until it holds enough whole lines).
std::vector<std::string> lastLines(const std::filesystem::path& path, std::size_t limit) {
    std::vector<std::string> lines;
    platform::FileDescriptor fd = platform::openForReading(path);
    if (!fd) return lines;
    const auto fileSize = platform::fileSize(fd.get());
    if (!fileSize || *fileSize <= 0) return lines;
    const auto size = static_cast<std::size_t>(*fileSize);
    std::size_t want = 64 * 1024;
    std::string buf;
    for (;;) {
        // For a file of 100 KiB the first pass starts at 36 KiB; the second wants 128 KiB and so
        // starts at 0.
        const std::size_t start = want >= size ? 0 : size - want;
        buf.resize(size - start);
        buf.resize(
            platform::readFullyAt(fd.get(), buf.data(), buf.size(), static_cast<off_t>(start)).value_or(0));
        lines.clear();
        std::string_view rest(buf);
        // Before the first line feed of a stretch that doesn't begin the file lies a partial line.
        std::size_t floor = 0;
        if (start > 0) {
            std::size_t lf = rest.find('\n');
            floor = lf == std::string_view::npos ? rest.size() : lf + 1;
        }
        std::size_t end = rest.size();
        // Walks back from the end. In "a\nb\n" the final line feed yields an empty piece that is
        // skipped, then come "b" and "a"; reaching `floor` ends the loop.
        while (end > floor && lines.size() < limit) {
            std::size_t lf = rest.rfind('\n', end - 1);
            std::size_t from = (lf == std::string_view::npos || lf < floor) ? floor : lf + 1;
            if (from < end) lines.emplace_back(rest.substr(from, end - from));
            end = from > floor ? from - 1 : floor;
        }
        if (lines.size() >= limit || start == 0) break;
        want *= 2;
    }
    return lines;
}

}  // namespace

// Reads the current journal only, not rotated ones. Lines that do not parse or lack a needed field
// are skipped, so fewer than `limit` entries may come back, newest first.
std::vector<QueryLogEntry> QueryLog::loadWrites(std::int64_t limit) {
    std::vector<QueryLogEntry> out;
    if (limit <= 0) return out;
    std::vector<std::string> lines;
    try {
        lines = lastLines(writeLog(), static_cast<std::size_t>(limit));
    } catch (...) {
        return out;
    }
    for (const std::string& line : lines) {
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        try {
            out.push_back(j.get<QueryLogEntry>());
        } catch (const std::exception&) {
        }
    }
    return out;
}

QueryOrigin QueryLog::origin() { return boundOrigin; }

// Saving the previous origin lets scopes nest. A scope must end on the thread that opened it,
// since the value is per thread.
QueryLog::OriginScope::OriginScope(QueryOrigin origin) : previous_(boundOrigin) { boundOrigin = origin; }
QueryLog::OriginScope::~OriginScope() { boundOrigin = previous_; }

}  // namespace quarn
