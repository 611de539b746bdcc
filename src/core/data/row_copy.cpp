#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/data/data_transfer.h"
#include "core/sql/sql.h"

namespace quarn::DataTransfer {

CopyOutcome copyRows(const std::string& table, const TransferPlan& plan, MySQLClient& src, MySQLClient& dst,
                     const std::function<bool()>& isCancelled,
                     const std::function<void(std::int64_t, std::int64_t)>& progress) {
    std::vector<Column> columns;
    for (auto& c : DataCompare::columns(src, plan.sourceDB, table))
        if (!c.generated) columns.push_back(std::move(c));
    std::vector<std::string> keyNames = DataCompare::primaryKey(src, plan.sourceDB, table);

    std::int64_t estimate = 0;
    {
        auto rows =
            src.query("SELECT IFNULL(TABLE_ROWS, 0) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                          SQL::literal(plan.sourceDB) + " AND TABLE_NAME = " + SQL::literal(table),
                      50000)
                .rows;
        if (!rows.empty() && !rows[0].empty() && rows[0][0]) {
            const std::string& t = *rows[0][0];
            char* end = nullptr;
            long long v = std::strtoll(t.c_str(), &end, 10);
            if (!t.empty() && end == t.c_str() + t.size()) estimate = v;
        }
    }

    std::vector<std::size_t> keyAt;
    bool keyset = !keyNames.empty();
    for (const auto& name : keyNames) {
        auto it =
            std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.name == name; });
        if (it == columns.end()) {
            keyset = false;
            break;
        }
        keyAt.push_back(static_cast<std::size_t>(it - columns.begin()));
    }

    std::string selectList, insertHead = "INSERT INTO " + SQL::qualified(plan.targetDB, table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            selectList += ", ";
            insertHead += ", ";
        }
        selectList += DataCompare::readExpression(columns[i]);
        insertHead += SQL::ident(columns[i].name);
    }
    insertHead += ") VALUES ";
    std::string keyList;
    for (std::size_t i = 0; i < keyNames.size() && keyset; ++i)
        keyList += (i ? ", " : "") + SQL::ident(keyNames[i]);
    const std::string sourceTable = SQL::qualified(plan.sourceDB, table);

    progress(0, estimate);
    if (isCancelled()) return {0, true};

    // The next page is read from the source, and packed into its INSERT statements, while the target
    // takes the current one: one page ahead at most, and every page's rows are inserted before the
    // next page is handed over.
    struct Page {
        std::int64_t rows = 0;
        std::vector<std::string> statements;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Page> ready;
    bool stop = false;

    std::jthread reader([&] {
        std::int64_t offset = 0;
        std::vector<std::optional<std::string>> lastKey;
        while (true) {
            Page page;
            try {
                std::string select = "SELECT " + selectList + " FROM " + sourceTable;
                if (keyset) {
                    if (!lastKey.empty()) {
                        select += " WHERE (" + keyList + ") > (";
                        for (std::size_t i = 0; i < lastKey.size(); ++i) {
                            if (i) select += ", ";
                            const auto& part = lastKey[i];
                            select += DataCompare::value(
                                part ? std::optional<std::string_view>(*part) : std::nullopt,
                                columns[keyAt[i]]);
                        }
                        select += ")";
                    }
                    select += " ORDER BY " + keyList + " LIMIT " + std::to_string(plan.batchRows);
                } else {
                    select += " LIMIT " + std::to_string(offset) + ", " + std::to_string(plan.batchRows);
                }
                // Whole tuples per INSERT, each statement within maxInsertBytes unless one tuple
                // alone is larger.
                std::string statement, tuple;
                src.eachRow(select, plan.batchRows + 1, [&](MySQLClient::RawCells cells) {
                    tuple.assign(1, '(');
                    for (std::size_t i = 0; i < columns.size(); ++i) {
                        if (i) tuple += ", ";
                        tuple += DataCompare::value(i < cells.size() ? cells[i] : std::nullopt, columns[i]);
                    }
                    tuple += ')';
                    if (!statement.empty() && statement.size() + 2 + tuple.size() > maxInsertBytes)
                        page.statements.push_back(std::exchange(statement, std::string()));
                    if (statement.empty()) {
                        const auto pageRows =
                            std::min(static_cast<std::size_t>(plan.batchRows), maxInsertBytes);
                        statement.reserve(
                            std::min(maxInsertBytes, insertHead.size() + tuple.size() * pageRows));
                        statement = insertHead;
                    } else {
                        statement += ", ";
                    }
                    statement += tuple;
                    ++page.rows;
                    if (keyset) {
                        lastKey.assign(keyAt.size(), std::nullopt);
                        for (std::size_t i = 0; i < keyAt.size(); ++i)
                            if (keyAt[i] < cells.size() && cells[keyAt[i]])
                                lastKey[i] = std::string(*cells[keyAt[i]]);
                    }
                });
                if (!statement.empty()) page.statements.push_back(std::move(statement));
                offset += page.rows;
            } catch (...) {
                page.error = std::current_exception();
            }
            bool last = page.error || page.rows < plan.batchRows || page.rows == 0;
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || !ready; });
            if (stop) return;
            ready = std::move(page);
            changed.notify_all();
            if (last) return;
        }
    });
    auto endReader = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
    };

    std::int64_t copied = 0;
    while (true) {
        Page page;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ready.has_value(); });
            page = std::move(*ready);
            ready.reset();
        }
        changed.notify_all();
        if (page.error) {
            endReader();
            std::rethrow_exception(page.error);
        }
        const std::int64_t pageRows = page.rows;
        if (pageRows == 0) return {copied, false};

        try {
            for (const auto& statement : page.statements) dst.query(statement, 50000);
        } catch (...) {
            endReader();
            throw;
        }

        copied += pageRows;
        progress(copied, std::max(estimate, copied));
        if (pageRows < plan.batchRows) return {copied, false};
        if (isCancelled()) {
            endReader();
            return {copied, true};
        }
    }
}

}  // namespace quarn::DataTransfer
