#pragma once
// Row comparison of one table between two MySQL sessions by primary key. Each side hashes its rows
// on its own server; only key values and 16-byte fingerprints reach the client. The statements
// that make the target's rows equal the source's are written from the outcome (syncSQL). Stateless
// functions on sessions the caller owns; a session is used by one call at a time.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mysql/mysql_client.h"

namespace quarn {

// One table row's primary key: one part per key column, in key order.
using KeyRow = std::vector<std::optional<std::string>>;

// The outcome of comparing one table's rows.
struct TableDataDiff {
    std::string table;
    std::vector<std::string> keyColumns;
    std::int64_t sourceRows = 0;
    std::int64_t targetRows = 0;
    std::vector<KeyRow> onlyInSource;
    std::vector<KeyRow> changed;
    std::vector<KeyRow> onlyInTarget;
    std::optional<std::string> skipped;

    const std::string& id() const { return table; }
    bool isIdentical() const {
        return !skipped && onlyInSource.empty() && changed.empty() && onlyInTarget.empty();
    }
    std::int64_t differenceCount() const {
        return static_cast<std::int64_t>(onlyInSource.size() + changed.size() + onlyInTarget.size());
    }
    bool operator==(const TableDataDiff&) const = default;
};

namespace DataTransfer {
// The lower-case data types whose values travel as hexadecimal text.
const std::set<std::string>& binaryTypes();
}  // namespace DataTransfer

namespace DataCompare {

// A column as the comparison, the synchronisation and the row copy see it. `type` is the
// lower-cased data type: BIT values are written as numbers and FLOAT values read as DOUBLE, so
// both compare and copy exactly.
struct Column {
    std::string name;
    bool binary = false;
    bool generated = false;
    std::string type;
    bool operator==(const Column&) const = default;
};

inline constexpr std::int64_t maxRows = 2000000;

// Key (as its parts, encoded by keyText) to the MD5 of the row's compared values.
using Fingerprint = std::array<unsigned char, 16>;
using FingerprintMap = std::unordered_map<std::string, Fingerprint>;

TableDataDiff diff(const std::string& table, MySQLClient& source, const std::string& sourceDB,
                   MySQLClient& target, const std::string& targetDB);
// The table's columns in ordinal order; empty when it does not exist.
std::vector<Column> columns(MySQLClient& session, const std::string& schema, const std::string& table);
// The primary-key column names in key order; empty when there is none.
std::vector<std::string> primaryKey(MySQLClient& session, const std::string& schema,
                                    const std::string& table);
// TIMESTAMP values travel between sessions as text in one zone, '+00:00': it has no daylight-saving
// gaps or folds, so every instant has exactly one text and reads back as itself on any server. The
// transfer sets it on the sessions it opens; the comparison and the synchronisation on the caller's
// sessions for the length of the call, and the synchronisation's statements start by stating it.
inline constexpr std::string_view utcZoneStatement = "SET time_zone = '+00:00'";
// Whether a column among these holds TIMESTAMP values, whose text follows the session's zone.
bool zoneDependent(const std::vector<Column>& columns);

// Puts sessions the caller owns on '+00:00' and gives each its own zone back when the scope ends
// (a restore that fails, on a session already lost, is ignored). Sessions already on '+00:00' are
// left alone.
class UTCScope {
  public:
    explicit UTCScope(std::initializer_list<MySQLClient*> sessions);
    ~UTCScope();
    UTCScope(const UTCScope&) = delete;
    UTCScope& operator=(const UTCScope&) = delete;

  private:
    void restore() noexcept;
    std::vector<std::pair<MySQLClient*, std::string>> zones_;  // session, the zone it had
};

// The SQL expression that renders the column's value as text (the fingerprint's and the key's form).
std::string text(const Column& column);
// The SQL expression that reads the column's value for writing it elsewhere (see value()).
std::string readExpression(const Column& column);
// A value read through readExpression() as SQL text: NULL, a number for BIT, X'…' for the other
// binary types, a quoted literal for everything else (numbers included).
std::string value(const std::optional<std::string_view>& cell, const Column& column);
// Throws QuarnError::preflight past maxRows rows.
FingerprintMap fingerprints(MySQLClient& session, const std::string& db, const std::string& table,
                            const std::vector<Column>& key, const std::vector<Column>& columns);
// An unambiguous map key for key parts (length-prefixed), and its parts back.
std::string keyText(const KeyRow& parts);
KeyRow keyParts(std::string_view keyText);
// Sorts key rows: part by part, numbers (by value) before texts (by code point, canonically
// equivalent texts equal), then shorter rows first. Stable.
void sortKeys(std::vector<KeyRow>& rows);

// The statements that make the target's rows equal to the source's: the deletes (when asked) come
// first, so a key the target's collation holds equal to a source key is removed before the
// source's row is written, never after. Reads only; nothing runs on the target.
std::vector<std::string> syncSQL(const TableDataDiff& diff, MySQLClient& source, const std::string& sourceDB,
                                 MySQLClient& target, const std::string& targetDB, bool includeDeletes,
                                 std::int64_t batch);

}  // namespace DataCompare
}  // namespace quarn
