// The former edition's keychain items moving over, against the test Secret Service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/import/legacy_migration.h"
#include "core/storage/keychain.h"
#include "core/storage/quarn_paths.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"
#include "support/harness.h"
#include "support/launchctl_standin.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

namespace Store = platform::SecretStore;
using LegacyMigration::Report;

// Files and preferences go under dir_, but secrets live in the secret store outside it. So items
// are listed in created_ and erased one by one in TearDown, which runs even when an ASSERT ends
// the test early.
class LegacyKeychainImport : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE");
        env_.set("HOME", (dir_ / "user").string());
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        env_.set("QUARN_HOME", std::nullopt);
        QuarnPaths::setRoot(dir_ / "user/.local/share/Quarn");
    }
    void TearDown() override {
        for (const auto& [service, account] : created_) Store::erase(service, account);
        env_.restore();
    }
    void put(const std::string& service, const std::string& account, const std::string& secret) {
        Keychain::setPassword(secret, service, account);
        created_.emplace_back(service, account);
    }
    // Registers an item that the import writes, not the test. Call it before the import, or a
    // failed ASSERT leaves the copy in the store.
    void expectCreated(const std::string& service, const std::string& account) {
        created_.emplace_back(service, account);
    }

    test::TempDir dir_;
    test::LaunchctlStandIn launchctl_;
    test::ScopedEnvs env_;
    std::vector<std::pair<std::string, std::string>> created_;
};

TEST_F(LegacyKeychainImport, CopiesMissingSecretsAndKeepsExistingOnes) {
    // Random accounts keep these items apart from whatever else the store holds, including
    // leftovers of an interrupted run.
    const std::string conn = UUID::random().uuidString();
    const std::string ssh = UUID::random().uuidString();
    const std::string taken = UUID::random().uuidString();
    const std::string cloud = UUID::random().uuidString();
    put("online.dorn.mysql", conn, "mysql-secret");
    put("online.dorn.ssh", ssh, "passphrase é");
    // This account has an item under both the former and the current service, so the import must
    // choose; the current value has to win.
    put("online.dorn.mysql", taken, "former");
    put("app.quarn.mysql", taken, "current");
    put("online.dorn.cloud", cloud, "s3-secret");
    expectCreated("app.quarn.mysql", conn);
    expectCreated("app.quarn.ssh", ssh);
    expectCreated("app.quarn.cloud", cloud);

    auto report = LegacyMigration::runIfNeeded("/bin/quarn-cli", std::string("app.quarn"));
    ASSERT_TRUE(report);
    // Three secrets are counted: conn, ssh and cloud. The taken one was skipped and doesn't count.
    // The other values are false and 0 because no former folder, preferences or agents were set
    // up.
    EXPECT_EQ(*report, (Report{false, 0, 3, 0}));
    EXPECT_EQ(Store::find("app.quarn.mysql", conn).bytes, "mysql-secret");
    EXPECT_EQ(Store::find("app.quarn.ssh", ssh).bytes, "passphrase é");
    EXPECT_EQ(Store::find("app.quarn.cloud", cloud).bytes, "s3-secret");
    EXPECT_EQ(Store::find("app.quarn.mysql", taken).bytes, "current");
    // The former items stay where they were.
    EXPECT_EQ(Store::find("online.dorn.mysql", conn).bytes, "mysql-secret");
    // The flag is stored in preferences and blocks later runs.
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("migratedFromDorn.v1"));
}

}  // namespace
}  // namespace quarn
