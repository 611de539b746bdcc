// Keychain with no Secret Service on the bus: reads give none, writes throw QuarnError::keychain.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "platform/secret_store.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace quarn {
namespace {

class KeychainUnavailable : public ::testing::Test {
  protected:
    // Points this process at a bus socket that does not exist, before any secret-store call.
    test::TempDir dir;
    test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
};

TEST_F(KeychainUnavailable, ReadsGiveNoneAndWritesThrowAKeychainError) {
    EXPECT_EQ(Keychain::password("app.quarn.test", "nobody"), std::nullopt);
    EXPECT_TRUE(Keychain::accounts("app.quarn.test").empty());
    Keychain::remove("app.quarn.test", "nobody");  // never fails

    try {
        Keychain::setPassword("secret", "app.quarn.test", "nobody");
        FAIL() << "setPassword succeeded without a Secret Service";
    } catch (const QuarnError& e) {
        EXPECT_EQ(e.kind(), QuarnError::Kind::keychain);
        EXPECT_EQ(e.code(), platform::SecretStore::statusNotAvailable);
        EXPECT_STREQ(e.what(), "Keychain error -25291.");
    }
    // The secret stays usable for the rest of the process.
    EXPECT_EQ(Keychain::password("app.quarn.test", "nobody"), "secret");
}

}  // namespace
}  // namespace quarn
