#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/data/data_transfer.h"
#include "core/sql/sql.h"

namespace quarn::DataTransfer {
namespace {

// What one table's copy reads and writes, built once from the source's columns and key.
struct CopyShape {
    std::vector<Column> columns;     // copied, in ordinal order; generated columns are left out
    std::vector<std::size_t> keyAt;  // the key's positions in `columns`; empty: offset paging
    std::string selectHead;          // "SELECT … FROM source"
    std::string keyList;             // the key names, for keyset paging
    std::string insertHead;          // "INSERT INTO target (…) VALUES "
    std::int64_t batchRows = 0;
};

CopyShape shapeOf(const std::string& table, const TransferPlan& plan, MySQLClient& src) {
    CopyShape s;
    s.batchRows = plan.batchRows;
    for (auto& c : DataCompare::columns(src, plan.sourceDB, table))
        if (!c.generated) s.columns.push_back(std::move(c));
    // Keyset paging only when every key column is copied.
    for (const auto& name : DataCompare::primaryKey(src, plan.sourceDB, table)) {
        auto it =
            std::find_if(s.columns.begin(), s.columns.end(), [&](const Column& c) { return c.name == name; });
        if (it == s.columns.end()) {
            s.keyAt.clear();
            break;
        }
        s.keyAt.push_back(static_cast<std::size_t>(it - s.columns.begin()));
        s.keyList += (s.keyList.empty() ? "" : ", ") + SQL::ident(name);
    }
    if (s.keyAt.empty()) s.keyList.clear();

    std::string selectList;
    s.insertHead = "INSERT INTO " + SQL::qualified(plan.targetDB, table) + " (";
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
        selectList += (i ? ", " : "") + DataCompare::readExpression(s.columns[i]);
        s.insertHead += (i ? ", " : "") + SQL::ident(s.columns[i].name);
    }
    s.insertHead += ") VALUES ";
    s.selectHead = "SELECT " + selectList + " FROM " + SQL::qualified(plan.sourceDB, table);
    return s;
}

// The source's estimate of its row count; 0 when it gives none.
std::int64_t estimatedRows(const std::string& table, const TransferPlan& plan, MySQLClient& src) {
    auto rows =
        src.query("SELECT IFNULL(TABLE_ROWS, 0) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      SQL::literal(plan.sourceDB) + " AND TABLE_NAME = " + SQL::literal(table),
                  50000)
            .rows;
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
    const std::string& t = *rows[0][0];
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    return !t.empty() && end == t.c_str() + t.size() ? v : 0;
}

// Where the next page starts: after the last key read (keyset paging, in key order) or after the
// rows read so far (offset paging, when the table has no copied primary key).
struct PagePosition {
    std::vector<std::optional<std::string>> lastKey;
    std::int64_t offset = 0;
};

std::string pageSelect(const CopyShape& s, const PagePosition& at) {
    std::string select = s.selectHead;
    if (s.keyAt.empty())
        return select + " LIMIT " + std::to_string(at.offset) + ", " + std::to_string(s.batchRows);
    if (!at.lastKey.empty()) {
        select += " WHERE (" + s.keyList + ") > (";
        for (std::size_t i = 0; i < at.lastKey.size(); ++i) {
            const auto& part = at.lastKey[i];
            select += (i ? ", " : "") +
                      DataCompare::value(part ? std::optional<std::string_view>(*part) : std::nullopt,
                                         s.columns[s.keyAt[i]]);
        }
        select += ")";
    }
    return select + " ORDER BY " + s.keyList + " LIMIT " + std::to_string(s.batchRows);
}

// Whole row tuples per INSERT, each statement within maxInsertBytes unless one tuple alone is larger.
class InsertPacker {
  public:
    InsertPacker(const CopyShape& shape, std::vector<std::string>& statements)
        : shape_(shape), statements_(statements) {}
    void add(const std::string& tuple) {
        if (!statement_.empty() && statement_.size() + 2 + tuple.size() > maxInsertBytes)
            statements_.push_back(std::exchange(statement_, std::string()));
        if (statement_.empty()) {
            const auto pageRows = std::min(static_cast<std::size_t>(shape_.batchRows), maxInsertBytes);
            statement_.reserve(std::min(maxInsertBytes, shape_.insertHead.size() + tuple.size() * pageRows));
            statement_ = shape_.insertHead;
        } else {
            statement_ += ", ";
        }
        statement_ += tuple;
    }
    void finish() {
        if (!statement_.empty()) statements_.push_back(std::move(statement_));
    }

  private:
    const CopyShape& shape_;
    std::vector<std::string>& statements_;
    std::string statement_;
};

// One page read from the source, packed into the INSERT statements that write it.
struct Page {
    std::int64_t rows = 0;
    std::vector<std::string> statements;
    std::exception_ptr error;
};

// Reads the page at `at` and moves `at` past it.
Page readPage(const CopyShape& s, MySQLClient& src, PagePosition& at) {
    Page page;
    try {
        InsertPacker packer(s, page.statements);
        std::string tuple;
        src.eachRow(pageSelect(s, at), s.batchRows + 1, [&](MySQLClient::RawCells cells) {
            tuple.assign(1, '(');
            for (std::size_t i = 0; i < s.columns.size(); ++i) {
                if (i) tuple += ", ";
                tuple += DataCompare::value(i < cells.size() ? cells[i] : std::nullopt, s.columns[i]);
            }
            tuple += ')';
            packer.add(tuple);
            ++page.rows;
            if (s.keyAt.empty()) return;
            at.lastKey.assign(s.keyAt.size(), std::nullopt);
            for (std::size_t i = 0; i < s.keyAt.size(); ++i)
                if (s.keyAt[i] < cells.size() && cells[s.keyAt[i]])
                    at.lastKey[i] = std::string(*cells[s.keyAt[i]]);
        });
        packer.finish();
        at.offset += page.rows;
    } catch (...) {
        page.error = std::current_exception();
    }
    return page;
}

// Reads the next page from the source, and packs it, while the target takes the current one: one
// page ahead at most, and every page's rows are inserted before the next page is handed over. The
// reader ends after the last page (empty, short or failed) or when the copy stops early.
class ReadAhead {
  public:
    ReadAhead(const CopyShape& shape, MySQLClient& src)
        : reader_([this, &shape, &src] { readAll(shape, src); }) {}
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next page; rethrows the error that ended its read.
    Page next() {
        Page page;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return ready_.has_value(); });
            page = std::move(*ready_);
            ready_.reset();
        }
        changed_.notify_all();
        if (page.error) std::rethrow_exception(page.error);
        return page;
    }

  private:
    void readAll(const CopyShape& shape, MySQLClient& src) {
        PagePosition at;
        while (true) {
            Page page = readPage(shape, src, at);
            const bool last = page.error || page.rows < shape.batchRows || page.rows == 0;
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !ready_; });
            if (stop_) return;
            ready_ = std::move(page);
            changed_.notify_all();
            if (last) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Page> ready_;
    bool stop_ = false;
    std::jthread reader_;  // last: started after, and joined before, the state it shares
};

}  // namespace

CopyOutcome copyRows(const std::string& table, const TransferPlan& plan, MySQLClient& src, MySQLClient& dst,
                     const std::function<bool()>& isCancelled,
                     const std::function<void(std::int64_t, std::int64_t)>& progress) {
    const CopyShape shape = shapeOf(table, plan, src);
    const std::int64_t estimate = estimatedRows(table, plan, src);

    progress(0, estimate);
    if (isCancelled()) return {0, true};

    ReadAhead pages(shape, src);
    std::int64_t copied = 0;
    while (true) {
        Page page = pages.next();
        if (page.rows == 0) return {copied, false};
        for (const auto& statement : page.statements) dst.query(statement, 50000);
        copied += page.rows;
        progress(copied, std::max(estimate, copied));
        if (page.rows < plan.batchRows) return {copied, false};
        if (isCancelled()) return {copied, true};
    }
}

}  // namespace quarn::DataTransfer
