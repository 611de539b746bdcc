#pragma once
// The rules inside MySQLClient that its tests check one by one: the driver options a login asks
// for, the row limit and the text of a cell. Not part of the session's interface.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/mysql/mysql_client.h"
#include "platform/mysql/connection.h"

namespace quarn::MySQLClientRules {

// What the login asks of the driver for a profile (user, database, TLS and the server name it
// presents), without the password.
mysql::ConnectOptions loginOptions(const ConnectionProfile& profile);

// The row-limit rule and cell texts of query(), for one row of the driver.
struct RowBox {
    std::int64_t limit = 0;
    std::vector<QueryResult::Column> columns;
    std::vector<QueryResult::Cells> rows;
    bool truncated = false;
    void append(const mysql::Row& row);
    // The result's columns from the first row the driver hands over.
    void takeColumns(const mysql::Row& row);
};

// The text of one cell: repaired UTF-8, or the hex form of a value holding a zero byte.
std::string cellText(std::string_view bytes);

}  // namespace quarn::MySQLClientRules
