#pragma once
// A suite of schema tests on the harness's MariaDB: one admin session per test, the suite's own
// data folder for the statement log's journal, and the test's schemas dropped before and after
// each test (also when the test closed its session).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/mysql/mysql_client.h"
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

    MariaDB db;
    ConnectionProfile profile;
    std::shared_ptr<MySQLClient> client;
    static inline std::unique_ptr<ScopedDataFolder> home;
};

}  // namespace quarn::test
