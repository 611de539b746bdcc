#pragma once
// The two MariaDB servers of the harness as seen by the data tests: admin sessions, fixture scripts,
// and percona-toolkit's pt-table-sync --print as the second opinion on two tables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/model/connection.h"
#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "core/sql/sql.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/harness.h"
#include "support/mariadb.h"

namespace quarn::test {

inline std::shared_ptr<MySQLClient> adminSession(const MariaDB& db) {
    return MySQLClient::connect(db.adminProfile(), db.adminPassword, std::nullopt);
}

// Runs every statement of a fixture under tests/fixtures/data/ in `schema`, made afresh.
inline void loadFixture(MySQLClient& session, const std::string& schema, const std::string& file) {
    session.query("DROP DATABASE IF EXISTS " + SQL::ident(schema), 50000);
    session.query("CREATE DATABASE " + SQL::ident(schema) + " CHARACTER SET utf8mb4", 50000);
    session.query("USE " + SQL::ident(schema), 50000);
    auto text = platform::readFile(sourceDir() / "tests/fixtures/data" / file);
    ASSERT_TRUE(text) << file;
    for (const auto& s : SQL::split(*text)) session.query(s.text, 50000);
}

inline bool havePtTableSync() { return std::filesystem::exists("/usr/bin/pt-table-sync"); }

// What pt-table-sync --print writes to make target.table equal to source.table (nothing when equal).
inline std::string ptTableSyncPrint(const MariaDB& a, const std::string& sourceDB, const MariaDB& b,
                                    const std::string& targetDB, const std::string& table) {
    auto dsn = [&](const MariaDB& db, const std::string& schema) {
        return "h=" + db.host + ",P=" + std::to_string(db.port) + ",u=" + db.adminUser +
               ",p=" + db.adminPassword + ",D=" + schema + ",t=" + table;
    };
    platform::Process::Options o;
    o.program = "/usr/bin/pt-table-sync";
    o.arguments = {"--print", "--no-check-triggers", dsn(a, sourceDB), dsn(b, targetDB)};
    o.input = platform::Process::Stdio::null;
    std::string out;
    std::mutex m;
    o.errorToOutput = true;
    o.onOutput = [&](std::string_view chunk) {
        std::lock_guard lock(m);
        out += chunk;
    };
    auto p = platform::Process::spawn(std::move(o));
    auto status = p->waitFor(std::chrono::minutes(5));
    if (!status) {
        p->kill();
        p->wait();
        return "pt-table-sync did not finish";
    }
    std::lock_guard lock(m);
    if (!status->succeeded()) out += "\n(pt-table-sync exit " + std::to_string(status->code) + ")";
    return out;
}

// A test on both servers: a private data folder for the query log, and an admin session on each.
class TwoServersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = new TempDir();
        ::setenv("QUARN_HOME", home->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }
    void SetUp() override {
        QUARN_REQUIRE_TWO_MARIADBS();
        a = adminSession(one);
        b = adminSession(two);
    }

    static inline TempDir* home = nullptr;
    MariaDB one, two{"QUARN_TEST_MYSQL2"};
    std::shared_ptr<MySQLClient> a, b;
};

}  // namespace quarn::test
