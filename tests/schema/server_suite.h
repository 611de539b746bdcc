#pragma once
// A suite of schema tests on the harness's MariaDB: one admin session per test, the suite's own
// data folder for the statement log's journal, and the test's schemas dropped before and after
// each test (also when the test closed its session).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/model/uuid.h"
#include "core/mysql/mysql_client.h"
#include "core/schema/schema_compare.h"
#include "core/sql/sql.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"

namespace quarn::test {

class SchemaServerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { home = std::make_unique<ScopedDataFolder>(); }
    static void TearDownTestSuite() { home.reset(); }
    void SetUp() override {
        QUARN_REQUIRE_MARIADB();
        profile = db.adminProfile();
        client = MySQLClient::connect(profile, db.adminPassword, std::nullopt);
        dropSchemas();
    }
    void TearDown() override {
        if (!client) return;
        if (client->isClosed()) client = MySQLClient::connect(profile, db.adminPassword, std::nullopt);
        dropSchemas();
    }
    virtual void dropSchemas() = 0;
    void run(const std::string& sql) { client->query(sql, 1000); }
    // A session of another account of this server, without a default schema.
    std::shared_ptr<MySQLClient> sessionOf(const std::string& user, const std::string& password) {
        ConnectionProfile p = profile;
        p.id = UUID::random();
        p.user = user;
        p.defaultSchema.clear();
        return MySQLClient::connect(p, password, std::nullopt);
    }
    // SHOW CREATE TABLE with its secondary keys in name order: the server lists them in the order
    // they were made, which information_schema does not tell.
    std::string sortedShowCreate(const std::string& schema, const std::string& table) {
        auto rows = client->strings("SHOW CREATE TABLE " + SQL::qualified(schema, table));
        std::string text = rows.at(0).at(1).value_or("");
        std::vector<std::string> lines, keys;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        lines.push_back(text.substr(start));
        std::string out;
        auto flush = [&] {
            std::sort(keys.begin(), keys.end());
            for (auto& k : keys) out += k + "\n";
            keys.clear();
        };
        for (auto& l : lines) {
            std::string bare = l.ends_with(",") ? l.substr(0, l.size() - 1) : l;
            if (bare.starts_with("  KEY ") || bare.starts_with("  FULLTEXT KEY ") ||
                bare.starts_with("  SPATIAL KEY ")) {
                keys.push_back(bare + ",");
                continue;
            }
            flush();
            out += l + "\n";
        }
        return out;
    }

    MariaDB db;
    ConnectionProfile profile;
    std::shared_ptr<MySQLClient> client;
    static inline std::unique_ptr<ScopedDataFolder> home;
};

// A failure for every change left, with its details and statements.
inline void expectNothingLeft(const std::vector<SchemaChange>& changes) {
    for (auto& c : changes) {
        ADD_FAILURE() << "left to change: " << c.id();
        for (auto& d : c.details) std::cout << "  " << d << "\n";
        for (auto& st : c.statements) std::cout << "  " << st << "\n";
    }
}

}  // namespace quarn::test
