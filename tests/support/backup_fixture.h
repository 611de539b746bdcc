#pragma once
// What backup tests share: a fresh data folder, the stand-in MySQL Shell on QUARN_MYSQLSH, a schema
// with a few rows on the harness's MariaDB, and a connection and job that point at them.
#include <filesystem>
#include <string>

#include "core/model/backup_job.h"
#include "core/model/connection.h"
#include "support/harness.h"
#include "support/mariadb.h"
#include "support/scoped_env.h"

namespace quarn::test {

// Runs SQL on the harness's server as its admin user through the `mariadb` client; false on failure.
bool adminSQL(const std::string& sql);

// Points the profile's SSH settings at the harness's sshd (key login). Needs QUARN_TEST_SSH_*.
void useTestSSH(ConnectionProfile& profile);

class BackupFixture {
  public:
    // Fills schema `schema` (made when missing) with two small tables; sets the data folder and the stand-in.
    explicit BackupFixture(const std::string& schema);
    ~BackupFixture();

    const TempDir& home() const { return home_; }
    std::filesystem::path dataFolder() const { return home_ / "data"; }
    std::filesystem::path standIn() const { return sourceDir() / "tests/support/mysqlsh/mysqlsh"; }

    // The admin login over TCP without TLS, its password in the keychain (or its cache).
    ConnectionProfile profile() const;
    // A job of the schema into home/backups, 4 threads, keeping the last 2 dumps.
    BackupJob job() const;

    const std::string schema;
    const MariaDB db;

  private:
    TempDir home_;
    ScopedEnv shell_{"QUARN_MYSQLSH", standIn().string()};  // the stand-in for the fixture's life
    ConnectionProfile profile_;
};

}  // namespace quarn::test
