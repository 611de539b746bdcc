// The SSH and bucket secrets of the records against the test harness's Secret Service.
#include <gtest/gtest.h>

#include "core/model/cloud_target.h"
#include "core/model/ssh_config.h"
#include "core/storage/keychain.h"
#include "platform/secret_store.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace Store = platform::SecretStore;

// Gives each test a random id of its own, since GoogleTest builds a new fixture object per test;
// the first lookup in a test therefore finds nothing, whatever other runs stored.
class RecordSecrets : public ::testing::Test {
  protected:
    void SetUp() override { QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE"); }
    // Runs after a failed assertion too, so a test that stops halfway doesn't leave its secret
    // behind. Both services are cleared because the tests share this fixture but store under
    // different ones.
    void TearDown() override {
        Store::erase(std::string(SSHConfig::keychainService), id.uuidString());
        Store::erase(std::string(CloudTarget::keychainService), id.uuidString());
    }
    const UUID id = UUID::random();
};

TEST_F(RecordSecrets, SSHSecretUnderTheConnectionsUpperCaseID) {
    EXPECT_EQ(Keychain::sshSecret(id), std::nullopt);
    Keychain::setSSHSecret("pass phrase", id);
    EXPECT_EQ(Keychain::sshSecret(id), "pass phrase");
    // Reading the store directly shows where the secret went: under this literal service name and
    // the upper-case id, while the lower-case form finds nothing.
    EXPECT_EQ(Store::find("app.quarn.ssh", id.uuidString()).bytes, "pass phrase");
    EXPECT_EQ(Store::find("app.quarn.ssh", id.lowercased()).bytes, std::nullopt);

    Keychain::setSSHSecret("", id);
    // Asked of the store itself, since an answer from Keychain may come from its cache in the
    // process and wouldn't prove that the entry is gone.
    EXPECT_EQ(Store::find("app.quarn.ssh", id.uuidString()).bytes, std::nullopt);
    EXPECT_EQ(Keychain::sshSecret(id), std::nullopt);
}

TEST_F(RecordSecrets, CloudSecretFeedsTheShellEnvironment) {
    CloudTarget target{id, CloudTarget::Provider::b2, "backups", "", "", "https://e.example.test", "KEYID"};
    EXPECT_EQ(Keychain::cloudSecret(target.id), std::nullopt);
    // With no secret stored the variable is still present but empty. Comparing the whole map also
    // catches an unexpected extra variable.
    auto env = target.shellEnvironment(Keychain::cloudSecret(target.id).value_or(""));
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"AWS_ACCESS_KEY_ID", "KEYID"},
                                                       {"AWS_SECRET_ACCESS_KEY", ""},
                                                       {"AWS_REGION", "us-west-004"}}));

    // The slash and the plus sign must come through unchanged in the store, in Keychain and in the
    // environment.
    Keychain::setCloudSecret("s3cr3t/key+", target.id);
    EXPECT_EQ(Store::find("app.quarn.cloud", id.uuidString()).bytes, "s3cr3t/key+");
    EXPECT_EQ(Keychain::cloudSecret(target.id), "s3cr3t/key+");
    EXPECT_EQ(target.shellEnvironment(*Keychain::cloudSecret(target.id))["AWS_SECRET_ACCESS_KEY"],
              "s3cr3t/key+");
    // The secret never reaches the stored form.
    EXPECT_EQ(Json(target).dump().find("s3cr3t"), std::string::npos);

    Keychain::setCloudSecret("", target.id);
    EXPECT_EQ(Keychain::cloudSecret(target.id), std::nullopt);
    EXPECT_EQ(Store::find("app.quarn.cloud", id.uuidString()).bytes, std::nullopt);
}

}  // namespace
}  // namespace quarn
