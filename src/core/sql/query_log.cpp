#include "core/sql/query_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "core/storage/quarn_paths.h"

namespace quarn {

std::string_view label(QueryOrigin origin) {
    switch (origin) {
        case QueryOrigin::app: return "Quarn";
        case QueryOrigin::editor: return "Editor";
        case QueryOrigin::grid: return "Grid edit";
        case QueryOrigin::action: return "Action";
    }
    return "";
}

namespace {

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

// The shared timer thread that delivers change notifications; it lives as long as the process.
class TimerThread final : public QueryLog::Dispatcher {
public:
    TimerThread() {
        std::thread([this] { run(); }).detach();
    }
    void after(std::chrono::milliseconds delay, std::function<void()> block) override {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace(std::chrono::steady_clock::now() + delay, std::move(block));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto due = queue_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            auto block = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
            lock.unlock();
            block();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> queue_;
};

std::shared_ptr<QueryLog::Dispatcher> timerThread() {
    // Never destroyed: a notification may still be due while the process exits.
    static auto* timer = new std::shared_ptr<QueryLog::Dispatcher>(std::make_shared<TimerThread>());
    return *timer;
}

thread_local QueryOrigin boundOrigin = QueryOrigin::app;

std::string groupedCount(std::int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format) return std::to_string(count);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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

namespace {

// Grapheme-break classes that break from each other whatever stands around them (Other, Control,
// CR, LF; CR before LF excepted). Every ASCII character is one of them.
bool alwaysBreaks(UChar32 c) {
    if (c < 0x80) return true;
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_CR:
        case U_GCB_LF: return true;
        default: return false;
    }
}

// The user-perceived characters of `text` from `from` (a character boundary) to its end. Runs of
// characters whose boundaries need no context are counted directly, eight ASCII bytes at a time;
// only the others go through the break iterator, which `it` holds over the same text.
std::int64_t charactersFrom(std::string_view text, std::size_t from, icu::BreakIterator& it) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::int64_t count = 0;
    std::size_t i = from, iteratorAt = SIZE_MAX;
    constexpr std::uint64_t high = 0x8080808080808080ULL, ones = 0x0101010101010101ULL, cr = 0x0D * ones;
    while (i < n) {
        // Nine ASCII bytes without a CR: the first eight are eight characters.
        if (i + 9 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t x = w ^ cr;
            if (((w & high) | (p[i + 8] & 0x80)) == 0 && ((x - ones) & ~x & high) == 0) {
                count += 8;
                i += 8;
                continue;
            }
        }
        int32_t k = static_cast<int32_t>(i);
        const auto end = static_cast<int32_t>(n);
        UChar32 c, d = U_SENTINEL;
        U8_NEXT(p, k, end, c);
        int32_t after = k;
        if (after < end) U8_NEXT(p, after, end, d);
        if (c >= 0 && alwaysBreaks(c) && (static_cast<std::size_t>(k) == n || (d >= 0 && alwaysBreaks(d)))) {
            ++count;
            i = static_cast<std::size_t>(c == '\r' && d == '\n' ? after : k);
            continue;
        }
        // Marks, joiners, Hangul, emoji, invalid bytes: the iterator knows; it goes on from where it is.
        int32_t b = iteratorAt == i ? it.next() : it.following(static_cast<int32_t>(i));
        if (b == icu::BreakIterator::DONE) b = end;
        ++count;
        i = static_cast<std::size_t>(b);
        iteratorAt = i;
    }
    return count;
}

}  // namespace

std::string QueryLog::cut(std::string sql) {
    // Characters are never more than bytes.
    if (sql.size() <= maxSQLLength) return sql;
    // The break iterator counts in 32-bit offsets; a statement is far smaller than that (the server's
    // packet limit is 1 GiB), so a longer text is judged on its first 2 GiB.
    const std::size_t length = std::min<std::size_t>(sql.size(), INT32_MAX);
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, sql.data(), static_cast<int64_t>(length), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(text);
        return sql;
    }
    it->setText(text, status);
    // Only the kept characters go through the iterator; the rest is counted for the marker.
    int32_t cutAt = 0;
    std::size_t kept = 0;
    while (kept < maxSQLLength) {
        int32_t b = it->next();
        if (b == icu::BreakIterator::DONE) break;
        cutAt = b;
        ++kept;
    }
    std::int64_t count = static_cast<std::int64_t>(kept);
    if (kept == maxSQLLength && static_cast<std::size_t>(cutAt) < length)
        count += charactersFrom(std::string_view(sql.data(), length), static_cast<std::size_t>(cutAt), *it);
    it.reset();
    utext_close(text);
    if (count <= static_cast<std::int64_t>(maxSQLLength)) return sql;
    sql.resize(static_cast<std::size_t>(cutAt));
    sql += " \u2026 [" + groupedCount(count) + " characters]";
    return sql;
}

std::filesystem::path QueryLog::writeLog() { return QuarnPaths::logs() / "writes.jsonl"; }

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
    struct stat st {};
    if (::stat(journal.c_str(), &st) == 0 && st.st_size > rotationBytes) {
        std::string stamp = formatISO8601(clock());
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        auto rotated = journal.parent_path() / ("writes-" + stamp + ".jsonl");
        // Never over an earlier rotated journal: a name already taken leaves the journal where it is.
        ::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, rotated.c_str(), RENAME_NOREPLACE);
    }
    int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, line);
    ::close(fd);
}

void QueryLog::record(QueryLogEntry entry) {
    entry.sql = cut(std::move(entry.sql));
    {
        std::lock_guard lock(state_->lock);
        state_->buffer.push_back(entry);
        if (state_->buffer.size() > capacity)
            state_->buffer.erase(state_->buffer.begin(),
                                 state_->buffer.begin() + static_cast<std::ptrdiff_t>(state_->buffer.size() - capacity));
    }
    if (entry.isWrite) {
        std::lock_guard lock(state_->lock);
        state_->persist(entry);
    }
    notify();
}

std::vector<QueryLogEntry> QueryLog::entries() const {
    std::lock_guard lock(state_->lock);
    return state_->buffer;
}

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
    std::weak_ptr<State> weak = state_;
    state_->dispatcher->after(notifyDelay, [weak] {
        auto state = weak.lock();
        if (!state) return;
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(state->lock);
            state->notifyPending = false;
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lines;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return lines;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::size_t want = 64 * 1024;
    std::string buf;
    for (;;) {
        const std::size_t start = want >= size ? 0 : size - want;
        buf.resize(size - start);
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(start + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        buf.resize(got);
        lines.clear();
        std::string_view rest(buf);
        // Before the first line feed of a stretch that doesn't begin the file lies a partial line.
        std::size_t floor = 0;
        if (start > 0) {
            std::size_t lf = rest.find('\n');
            floor = lf == std::string_view::npos ? rest.size() : lf + 1;
        }
        std::size_t end = rest.size();
        while (end > floor && lines.size() < limit) {
            std::size_t lf = rest.rfind('\n', end - 1);
            std::size_t from = (lf == std::string_view::npos || lf < floor) ? floor : lf + 1;
            if (from < end) lines.emplace_back(rest.substr(from, end - from));
            end = from > floor ? from - 1 : floor;
        }
        if (lines.size() >= limit || start == 0) break;
        want *= 2;
    }
    ::close(fd);
    return lines;
}

}  // namespace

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

QueryLog::OriginScope::OriginScope(QueryOrigin origin) : previous_(boundOrigin) { boundOrigin = origin; }
QueryLog::OriginScope::~OriginScope() { boundOrigin = previous_; }

}  // namespace quarn
