// Account statements with passwords run through real sessions against the harness's MariaDB, some
// succeeding and some failing with errors that quote the statement back: no piece of any password
// reaches the log entries, the write journal, the error the caller gets, or any file of the data
// folder. Users and servers made here have names of their own and are dropped at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "core/mysql/mysql_client.h"
#include "core/sql/query_log.h"
#include "core/sql/redaction.h"
#include "core/storage/quarn_error.h"
#include "platform/mysql/connection.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using quarn::test::MariaDB;

class SecretLog : public ::testing::Test {
  protected:
    void SetUp() override { QUARN_REQUIRE_MARIADB(); }
    void TearDown() override {
        if (!::testing::Test::IsSkipped()) cleanUp();
    }

    ConnectionProfile profile(bool readOnly = false) const { return db.adminProfile(readOnly); }
    // The server's own answer to a statement, past every layer of ours.
    std::string rawError(const std::string& sql) const {
        mysql::ConnectOptions o;
        o.user = db.adminUser;
        o.password = db.adminPassword;
        o.database = db.database;
        auto c = mysql::Connection::connect(mysql::resolve(db.host, db.port), o);
        try {
            c->query(sql);
        } catch (const mysql::Error& e) {
            return e.what();
        }
        return {};
    }
    void cleanUp() {
        try {
            auto s = MySQLClient::connect(profile(), db.adminPassword, std::nullopt);
            for (const char* sql : {"DROP USER IF EXISTS 'sm_u1'@'%'", "DROP USER IF EXISTS 'sm_u2'@'%'",
                                    "DROP USER IF EXISTS 'sm_u3'@'%'", "DROP SERVER IF EXISTS sm_srv"})
                s->query(sql, 0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "clean-up: " << e.what();
        }
    }

    // A password that no text of ours would hold by chance, long enough for cut-short echoes.
    static std::string secret(int k) {
        return "Pw" + std::to_string(k) + "x" + UUID::random().lowercased().substr(0, 8) +
               "q7Zr4mKs9vTe3LbY2nHc8";
    }
    // Any stretch of eight characters of a password counts as a leak.
    static std::optional<std::string> leak(std::string_view text, const std::vector<std::string>& secrets) {
        for (const auto& s : secrets)
            for (std::size_t k = 0; k + 8 <= s.size(); ++k)
                if (text.find(std::string_view(s).substr(k, 8)) != std::string_view::npos)
                    return s.substr(k, 8);
        return std::nullopt;
    }

    MariaDB db;
    // The query log's journal goes to a data folder of the test's own.
    quarn::test::ScopedDataFolder home;
};

TEST_F(SecretLog, NoPasswordReachesTheLogTheJournalTheErrorOrTheDataFolder) {
    struct Case {
        const char* name;
        std::string sql;
        int error;    // the server's error number; 0 when the statement succeeds
        bool echoes;  // the server's error text quotes the password back
    };
    std::vector<std::string> secrets;
    auto pw = [&] {
        secrets.push_back(secret(static_cast<int>(secrets.size())));
        return secrets.back();
    };
    const std::vector<Case> cases = {
        {"create user", "CREATE USER 'sm_u1'@'%' IDENTIFIED BY '" + pw() + "'", 0, false},
        {"no blank before the password", "ALTER USER 'sm_u1'@'%' IDENTIFIED BY'" + pw() + "'", 0, false},
        {"comment before the password", "ALTER USER 'sm_u1'@'%' IDENTIFIED BY /* c */ '" + pw() + "'", 0,
         false},
        {"set password", "SET PASSWORD FOR 'sm_u1'@'%' = PASSWORD('" + pw() + "')", 0, false},
        {"old password function", "SET PASSWORD FOR 'sm_u1'@'%' = OLD_PASSWORD('" + pw() + "')", 0, false},
        {"via plug-in using",
         "ALTER USER 'sm_u1'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('" + pw() + "')", 0,
         false},
        {"executable comment", "/*!100000 ALTER USER 'sm_u1'@'%' IDENTIFIED BY '" + pw() + "' */", 0, false},
        {"grant identified",
         "GRANT SELECT ON " + db.database + ".* TO 'sm_u2'@'%' IDENTIFIED BY '" + pw() + "'", 0, false},
        {"dynamic statement", "EXECUTE IMMEDIATE 'ALTER USER ''sm_u2''@''%'' IDENTIFIED BY ''" + pw() + "'''",
         0, false},
        {"server definition",
         "CREATE SERVER sm_srv FOREIGN DATA WRAPPER mysql OPTIONS (USER 'r', PASSWORD '" + pw() +
             "', HOST '127.0.0.1')",
         0, false},
        {"server changed", "ALTER SERVER sm_srv OPTIONS (PASSWORD '" + pw() + "')", 0, false},
        {"mistyped statement", "CREATE USERR 'sm_u3'@'%' IDENTIFIED BY '" + pw() + "'", 1064, true},
        {"quoted back cut short", "CREATEE USER 'sm_u3'@'%' IDENTIFIED BY '" + pw() + pw() + "'", 1064, true},
        {"mistyped in an executable comment",
         "/*M!100100 ALTER USERR 'sm_u1'@'%' IDENTIFIED BY '" + pw() + "' */", 1064, true},
        {"mistyped replication source", "CHANGE MASTERR TO MASTER_USER='r', MASTER_PASSWORD='" + pw() + "'",
         1064, true},
        {"mistyped server", "CREATE SERVERR sm_srv2 OPTIONS (PASSWORD '" + pw() + "')", 1064, true},
        {"prepared text quoted back", "EXECUTE IMMEDIATE 'CREATE USERR sm_u3 IDENTIFIED BY ''" + pw() + "'''",
         1064, true},
        {"user exists", "CREATE USER 'sm_u1'@'%' IDENTIFIED BY '" + pw() + "'", 1396, false},
        {"no such user", "ALTER USER 'sm_nobody'@'%' IDENTIFIED BY '" + pw() + "'", 1396, false},
    };

    ConnectionProfile p = profile();
    auto s = MySQLClient::connect(p, db.adminPassword, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.echoes) {
            // Without masking the password would be in the text: the server really quotes it back.
            std::string raw = rawError(c.sql);
            EXPECT_TRUE(leak(raw, secrets)) << raw;
        }
        try {
            s->query(c.sql, 0);
            EXPECT_EQ(c.error, 0) << "succeeded";
        } catch (const mysql::Error& e) {
            EXPECT_EQ(e.code(), c.error) << e.what();
            EXPECT_EQ(leak(e.what(), secrets), std::nullopt) << e.what();
            if (c.echoes) {
                EXPECT_NE(std::string_view(e.what()).find("near '"), std::string_view::npos) << e.what();
            }
        }
    }

    // A failed statement in a transaction, and a statement a read-only session blocks.
    const std::string txSecret = pw(), blockedSecret = pw();
    try {
        s->transaction({"ALTER USER 'sm_u1'@'%' IDENTIFIED BY '" + pw() + "'",
                        "CREATE USERR 'sm_u3'@'%' IDENTIFIED BY '" + txSecret + "'"});
        ADD_FAILURE() << "the mistyped statement went through";
    } catch (const mysql::Error& e) {
        EXPECT_EQ(e.code(), 1064);
        EXPECT_EQ(leak(e.what(), secrets), std::nullopt) << e.what();
    }
    ConnectionProfile ro = profile(true);
    auto r = MySQLClient::connect(ro, db.adminPassword, std::nullopt);
    EXPECT_THROW(r->query("ALTER USER 'sm_u1'@'%' IDENTIFIED BY '" + blockedSecret + "'", 0), QuarnError);

    // Under NO_BACKSLASH_ESCAPES the quotes pair up differently; the error quotes the second string.
    try {
        s->query("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')", 0);
        s->query("CREATE USERR 'sm_u3'@'%' IDENTIFIED BY 'a\\' , '" + pw() + "'", 0);
        ADD_FAILURE() << "the mistyped statement went through";
    } catch (const mysql::Error& e) {
        EXPECT_EQ(e.code(), 1064);
        EXPECT_EQ(leak(e.what(), secrets), std::nullopt) << e.what();
    }

    // Every statement was logged, and every one of them went to the journal as a write.
    std::vector<QueryLogEntry> entries;
    for (auto& e : QueryLog::shared().entries())
        if (e.connectionID == p.id || e.connectionID == ro.id) entries.push_back(e);
    const std::size_t expected = cases.size() + 2 + 1 + 2;
    ASSERT_EQ(entries.size(), expected);
    std::set<std::string> journaled;
    for (const auto& e : QueryLog::loadWrites(1000)) journaled.insert(e.id.uuidString());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.sql);
        EXPECT_EQ(leak(journalLine(e), secrets), std::nullopt) << journalLine(e);
        if (e.sql.starts_with("SET SESSION sql_mode")) continue;
        EXPECT_NE(e.sql.find(SQL::secretMask), std::string::npos);
        EXPECT_TRUE(e.isWrite);
        EXPECT_TRUE(journaled.count(e.id.uuidString())) << "not in the journal";
    }

    // Nothing the run wrote holds a password.
    int files = 0;
    for (const auto& f : fs::recursive_directory_iterator(home.path())) {
        if (!f.is_regular_file()) continue;
        ++files;
        std::ifstream in(f.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(leak(content, secrets), std::nullopt) << f.path();
    }
    EXPECT_GE(files, 1) << "the journal was written";
}

}  // namespace
}  // namespace quarn
