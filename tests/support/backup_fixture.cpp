/*
 * Prepares a MariaDB schema, a connection profile and a backup job for backup tests. The
 * constructor sets the data folder, fills the schema by running the mariadb client and stores the
 * admin password under the profile's id. job() then ties a new job to that same id, and the
 * destructor removes the password.
 */
#include "support/backup_fixture.h"

#include <cstdlib>

#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "platform/process.h"

namespace quarn::test {

bool adminSQL(const std::string& sql) {
    MariaDB db;
    auto env = platform::currentEnvironment();
    // The client reads its password from MYSQL_PWD, which keeps it out of the argument list.
    env["MYSQL_PWD"] = db.adminPassword;
    platform::Process::Options opts;
    opts.program = "/usr/bin/mariadb";
    // For the host localhost the client would otherwise choose the Unix socket and disregard the
    // port.
    opts.arguments = {"--protocol=TCP", "-h",         db.host, "-P", std::to_string(db.port), "-u",
                      db.adminUser,     "--skip-ssl", "-e",    sql};
    opts.environment = env;
    opts.input = platform::Process::Stdio::null;
    opts.onOutput = [](std::string_view) {};
    opts.onError = [](std::string_view s) {
        // A string_view needn't end in a null byte, so its length is passed along.
        std::fprintf(stderr, "%.*s", static_cast<int>(s.size()), s.data());
    };
    auto p = platform::Process::spawn(std::move(opts));
    return p->wait().succeeded();
}

void useTestSSH(ConnectionProfile& profile) {
    profile.ssh.enabled = true;
    profile.ssh.host = env("QUARN_TEST_SSH_HOST").value_or("");
    // An unset port means 22; text that doesn't start with a number makes std::stoll throw.
    profile.ssh.port = std::stoll(env("QUARN_TEST_SSH_PORT").value_or("22"));
    profile.ssh.user = env("QUARN_TEST_SSH_USER").value_or("");
    profile.ssh.auth = SSHConfig::Auth::key;
    profile.ssh.keyPath = env("QUARN_TEST_SSH_KEY").value_or("");
}

BackupFixture::BackupFixture(const std::string& schemaName) : schema(schemaName) {
    // dataFolder() builds on home_, which is ready here because members are initialised before the
    // constructor body runs.
    QuarnPaths::setRoot(dataFolder());
    // Created when missing and refilled, never dropped: other tests dump the whole server meanwhile,
    // and a schema or table that vanishes under a running dump fails it.
    adminSQL(
        "CREATE DATABASE IF NOT EXISTS `" + schema + "`; USE `" + schema +
        "`; CREATE TABLE IF NOT EXISTS items (id INT PRIMARY KEY, name VARCHAR(40)); "
        "CREATE TABLE IF NOT EXISTS notes (id INT PRIMARY KEY AUTO_INCREMENT, body TEXT); "
        "DELETE FROM items; DELETE FROM notes; "
        "INSERT INTO items VALUES (1,'one'),(2,'two'),(3,'three'); INSERT INTO notes (body) VALUES ('x');");
    profile_ = db.profile(db.adminUser);
    profile_.name = "Harness";
    profile_.location = ConnectionLocation::local;
    try {
        Keychain::setPassword(db.adminPassword, profile_.id);
    } catch (...) {
        // Without a Secret Service the secret still lives in the process's cache.
    }
}

// The entry is removed by hand because a keychain can outlive the process, unlike the temporary
// folder, which is a member.
BackupFixture::~BackupFixture() { Keychain::deletePassword(profile_.id); }

ConnectionProfile BackupFixture::profile() const { return profile_; }

BackupJob BackupFixture::job() const {
    BackupJob j;
    // A new id per call makes two jobs of one fixture distinct, though they share connection,
    // schema and destination.
    j.id = UUID::random();
    j.name = "Nightly " + schema;
    j.connectionID = profile_.id;
    j.scope = BackupScope::schemas({schema});
    j.destination = (home_ / "backups").string();
    j.options.threads = 4;
    j.retention.keepLast = 2;
    j.schedule = Schedule::manual();
    return j;
}

}  // namespace quarn::test
