#pragma once
// Copying tables, structure and optionally rows, from a database on one connection to a database
// on another. A run opens its own two sessions and closes both (target first) on every way out;
// progress and cancellation are functions the caller supplies, called from the running thread.
// Table names are compared as each server compares them (lower_case_table_names).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/data/data_compare.h"
#include "core/model/connection.h"
#include "core/mysql/mysql_client.h"

namespace quarn {

// A table-transfer request.
struct TransferPlan {
    enum class Existing { skip, replace, append };

    ConnectionProfile source;
    std::string sourceDB;
    ConnectionProfile target;
    std::string targetDB;
    std::vector<std::string> tables;
    Existing existing = Existing::skip;
    bool copyData = true;
    bool createDatabase = false;
    std::int64_t batchRows = 1000;

    // Same host text, port and SSH summary and the same database name ignoring case. The run also
    // asks both servers who they are, so differently named routes to one server are refused too.
    bool isSameTarget() const;
    bool operator==(const TransferPlan&) const = default;
};

namespace TransferPlanExisting {
inline constexpr TransferPlan::Existing allCases[] = {
    TransferPlan::Existing::skip, TransferPlan::Existing::replace, TransferPlan::Existing::append};
std::string rawValue(TransferPlan::Existing e);
std::optional<TransferPlan::Existing> fromRawValue(std::string_view raw);
std::string label(TransferPlan::Existing e);
}  // namespace TransferPlanExisting

struct TransferProgress {
    std::string table;
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::int64_t rows = 0;
    std::int64_t estimatedRows = 0;
    std::string phase;
    bool operator==(const TransferProgress&) const = default;
};

struct TransferResult {
    struct Table {
        std::string name;
        std::int64_t rows = 0;
        std::optional<std::string> note;
        bool operator==(const Table&) const = default;
    };
    std::vector<Table> tables;
    bool cancelled = false;

    std::int64_t totalRows() const;
    bool operator==(const TransferResult&) const = default;
};

namespace DataTransfer {

using Column = DataCompare::Column;

// Throws QuarnError::preflight when source and target are one database, QuarnError::notFound when
// the source gives no definition for a table to create, or the failing statement's error.
// `password` and `sshSecret` pairs: absent takes the keychain's, as MySQLClient::connect does.
TransferResult run(const TransferPlan& plan, const std::function<void(const TransferProgress&)>& onProgress,
                   const std::function<bool()>& isCancelled,
                   std::optional<std::string> sourcePassword = std::nullopt,
                   std::optional<std::string> targetPassword = std::nullopt);

struct CopyOutcome {
    std::int64_t copied = 0;
    bool cancelled = false;
    bool operator==(const CopyOutcome&) const = default;
};

// Copies every row of one table: keyset pages when the whole primary key is copied, offset pages
// otherwise; INSERT statements of at most 4 MiB; stops after a full page when asked.
CopyOutcome copyRows(const std::string& table, const TransferPlan& plan, MySQLClient& src, MySQLClient& dst,
                     const std::function<bool()>& isCancelled,
                     const std::function<void(std::int64_t, std::int64_t)>& progress);

inline constexpr std::size_t maxInsertBytes = 4194304;

}  // namespace DataTransfer
}  // namespace quarn
