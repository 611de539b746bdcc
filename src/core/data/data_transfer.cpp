#include "core/data/data_transfer.h"

#include <memory>
#include <set>

#include "core/data/data_compare.h"
#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"
#include "core/storage/quarn_error.h"
#include "platform/unicode_text.h"

namespace quarn {

bool TransferPlan::isSameTarget() const {
    return source.host == target.host && source.port == target.port &&
           platform::equalsIgnoringCase(sourceDB, targetDB) && source.ssh.summary() == target.ssh.summary();
}

std::string TransferPlanExisting::rawValue(TransferPlan::Existing e) {
    switch (e) {
        case TransferPlan::Existing::skip:
            return "skip";
        case TransferPlan::Existing::replace:
            return "replace";
        case TransferPlan::Existing::append:
            return "append";
    }
    return "skip";
}

std::optional<TransferPlan::Existing> TransferPlanExisting::fromRawValue(std::string_view raw) {
    for (auto e : allCases)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

std::string TransferPlanExisting::label(TransferPlan::Existing e) {
    switch (e) {
        case TransferPlan::Existing::skip:
            return "Skip tables that already exist";
        case TransferPlan::Existing::replace:
            return "Drop and recreate them";
        case TransferPlan::Existing::append:
            return "Add rows to them";
    }
    return "";
}

std::int64_t TransferResult::totalRows() const {
    std::int64_t n = 0;
    for (const auto& t : tables) n += t.rows;
    return n;
}

namespace DataTransfer {
namespace {

const std::string sameDatabase = "Source and target are the same database.";

// Closes the target, then the source, however the run ends.
struct Sessions {
    std::shared_ptr<MySQLClient> src, dst;
    ~Sessions() {
        if (dst) dst->close();
        if (src) src->close();
    }
};

// Who a server says it is: host name, port and data folder.
std::vector<std::optional<std::string>> identity(MySQLClient& session) {
    auto rows = session.query("SELECT @@hostname, @@port, @@datadir", 50000).rows;
    return rows.empty() ? std::vector<std::optional<std::string>>{} : rows[0];
}

// Whether the server compares table names ignoring letter case (lower_case_table_names 1 or 2).
bool ignoresNameCase(MySQLClient& session) {
    auto rows = session.query("SELECT @@lower_case_table_names", 50000).rows;
    return !rows.empty() && !rows[0].empty() && rows[0][0] && *rows[0][0] != "0";
}

// A table name as the server compares it.
std::string nameKey(const std::string& name, bool ignoreCase) {
    return ignoreCase ? platform::lowercased(name) : name;
}

// The source's definition of `table`, when it is exactly one CREATE TABLE statement for that table
// (only such a text is run on the target), and the name it creates: a server that ignores name
// case writes the name as it stores it.
struct Definition {
    std::string text, name;
};
Definition definition(MySQLClient& src, const std::string& sourceDB, const std::string& table,
                      bool ignoreCase) {
    auto rows = src.query("SHOW CREATE TABLE " + SQL::qualified(sourceDB, table), 50000).rows;
    if (rows.empty() || rows[0].size() < 2 || !rows[0][1]) throw QuarnError::notFound("Table " + table);
    const std::string& text = *rows[0][1];
    auto statements = SQL::split(text);
    std::vector<SQLToken> tokens = SQLLexer::tokens(text, false);
    bool single = statements.size() == 1 && tokens.size() >= 4 && tokens[0].upper() == "CREATE" &&
                  tokens[1].upper() == "TABLE" &&
                  (tokens[2].kind == SQLToken::Kind::quotedIdent || tokens[2].kind == SQLToken::Kind::word) &&
                  nameKey(tokens[2].identifier(), ignoreCase) == nameKey(table, ignoreCase) &&
                  tokens[3].text == "(";
    if (!single)
        throw QuarnError::preflight("The source's definition of table " + table +
                                    " is not a single CREATE TABLE statement for it, so it was not run.");
    return {text, tokens[2].identifier()};
}

}  // namespace

TransferResult run(const TransferPlan& plan, const std::function<void(const TransferProgress&)>& onProgress,
                   const std::function<bool()>& isCancelled, std::optional<std::string> sourcePassword,
                   std::optional<std::string> targetPassword) {
    if (plan.isSameTarget()) throw QuarnError::preflight(sameDatabase);
    Sessions s;
    s.src = MySQLClient::connect(plan.source, std::move(sourcePassword), std::nullopt);
    s.dst = MySQLClient::connect(plan.target, std::move(targetPassword), std::nullopt);
    MySQLClient& src = *s.src;
    MySQLClient& dst = *s.dst;

    // Host texts can differ for one server (localhost, an address, a forward): ask the servers.
    auto a = identity(src);
    if (a == identity(dst) && !a.empty() && platform::equalsIgnoringCase(plan.sourceDB, plan.targetDB))
        throw QuarnError::preflight(sameDatabase);

    src.query(std::string(DataCompare::utcZoneStatement), 50000);
    dst.query(std::string(DataCompare::utcZoneStatement), 50000);
    dst.query("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO', FOREIGN_KEY_CHECKS = 0, UNIQUE_CHECKS = 0",
              50000);
    if (plan.createDatabase) dst.query("CREATE DATABASE IF NOT EXISTS " + SQL::ident(plan.targetDB), 50000);
    dst.query("USE " + SQL::ident(plan.targetDB), 50000);

    // Names as each server compares them: on a case-sensitive target T_A is not t_a.
    const bool sourceIgnoresCase = ignoresNameCase(src), targetIgnoresCase = ignoresNameCase(dst);
    std::set<std::string> existing;
    for (const auto& row :
         dst.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                       SQL::literal(plan.targetDB),
                   50000)
             .rows)
        if (!row.empty() && row[0]) existing.insert(nameKey(*row[0], targetIgnoresCase));

    TransferResult result;
    const auto count = static_cast<std::int64_t>(plan.tables.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string& name = plan.tables[static_cast<std::size_t>(i)];
        if (isCancelled()) {
            result.cancelled = true;
            break;
        }
        bool exists = existing.count(nameKey(name, targetIgnoresCase)) > 0;
        if (exists && plan.existing == TransferPlan::Existing::skip) {
            result.tables.push_back({name, 0, "Skipped \u2014 already exists"});
            continue;
        }
        onProgress({name, i, count, 0, 0, "Creating " + name});
        std::string created = name;  // the rows go where the definition put them
        if (!exists || plan.existing == TransferPlan::Existing::replace) {
            // Read first: a failed read must not leave the target without its table.
            Definition create = definition(src, plan.sourceDB, name, sourceIgnoresCase);
            if (exists) dst.query("DROP TABLE " + SQL::qualified(plan.targetDB, name), 50000);
            dst.query(create.text, 50000);
            created = create.name;
        }
        if (!plan.copyData) {
            result.tables.push_back({name, 0, "Structure only"});
            continue;
        }
        CopyOutcome copy =
            copyRows(created, plan, src, dst, isCancelled, [&](std::int64_t rows, std::int64_t estimated) {
                onProgress({name, i, count, rows, estimated, "Copying " + name});
            });
        result.tables.push_back(
            {name, copy.copied,
             copy.cancelled ? std::optional<std::string>("Stopped part-way") : std::nullopt});
        if (copy.cancelled) {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

}  // namespace DataTransfer
}  // namespace quarn
