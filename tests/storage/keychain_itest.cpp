// Keychain against the Secret Service of the test harness (scripts/services/secrets.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/storage/keychain.h"
#include "core/storage/quarn_error.h"
#include "platform/secret_store.h"
#include "support/harness.h"

namespace quarn {
namespace {

namespace Store = platform::SecretStore;

// Keychain is the class under test, while Store reaches the same items directly, past its cache.
// Tests compare the two to tell what is stored from what is merely remembered.
class KeychainTest : public ::testing::Test {
  protected:
    void SetUp() override { QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE"); }
    // Every test uses its own service, so parallel runs on one keyring never meet.
    const std::string service = "app.quarn.test." + UUID::random().uuidString();
    const std::string account = UUID::random().uuidString();
    void TearDown() override {
        // Runs even after a failed assertion, but clears only this test's service. A test that
        // writes under another service must remove those items itself.
        for (const auto& a : Store::accounts(service)) Store::erase(service, a);
    }
};

TEST_F(KeychainTest, SetGetDelete) {
    EXPECT_EQ(Keychain::password(service, account), std::nullopt);
    Keychain::setPassword("s3cr\xC3\xA9t 'quoted' \"x\"", service, account);
    EXPECT_EQ(Keychain::password(service, account), "s3cr\xC3\xA9t 'quoted' \"x\"");
    // The item is really in the store, not only in the cache.
    EXPECT_EQ(Store::find(service, account).bytes, "s3cr\xC3\xA9t 'quoted' \"x\"");

    Keychain::setPassword("second", service, account);
    EXPECT_EQ(Store::find(service, account).bytes, "second");
    EXPECT_EQ(Store::accounts(service).size(), 1u) << "replacing must not leave a second item";

    Keychain::remove(service, account);
    EXPECT_EQ(Keychain::password(service, account), std::nullopt);
    EXPECT_EQ(Store::find(service, account).bytes, std::nullopt);
}

TEST_F(KeychainTest, EmptySecretRemovesTheItem) {
    Keychain::setPassword("something", service, account);
    // Setting an empty password acts as a removal: the stored item goes, and the earlier value
    // must not come back from the cache.
    Keychain::setPassword("", service, account);
    EXPECT_EQ(Store::find(service, account).bytes, std::nullopt);
    EXPECT_EQ(Keychain::password(service, account), std::nullopt);
}

TEST_F(KeychainTest, ReadsAreCachedUntilDelete) {
    Keychain::setPassword("first", service, account);
    // Another process changes the item: this process keeps answering from its cache.
    ASSERT_EQ(Store::store(service, account, "changed elsewhere"), 0);
    EXPECT_EQ(Keychain::password(service, account), "first");
    // After a delete the store is asked again.
    Keychain::remove(service, account);
    ASSERT_EQ(Store::store(service, account, "stored later"), 0);
    EXPECT_EQ(Keychain::password(service, account), "stored later");
}

TEST_F(KeychainTest, NonUTF8DataReadsAsNoneAndIsNotCached) {
    // The byte \xFF can't occur in UTF-8, so the secret can't be returned as text. The good value
    // stored next shows whether the failed read was remembered.
    ASSERT_EQ(Store::store(service, account, std::string("\xFF\xFE\x80 bad", 7)), 0);
    EXPECT_EQ(Keychain::password(service, account), std::nullopt);
    ASSERT_EQ(Store::store(service, account, "fine now"), 0);
    EXPECT_EQ(Keychain::password(service, account), "fine now") << "the bad read must not have been cached";
}

TEST_F(KeychainTest, AccountsOfAService) {
    EXPECT_TRUE(Keychain::accounts(service).empty());
    Keychain::setPassword("a", service, "alpha");
    Keychain::setPassword("b", service, "beta");
    // This service name begins with the first one, so a lookup by prefix would wrongly list gamma.
    Keychain::setPassword("c", service + ".other", "gamma");
    auto names = Keychain::accounts(service);
    // Sorted first, because the test doesn't rely on the order in which accounts are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
    Keychain::remove(service + ".other", "gamma");
}

TEST_F(KeychainTest, ConnectionShorthandsUseTheMySQLServiceAndUpperCaseId) {
    // The id is read from its lower-case spelling, yet the item must be found under uuidString(),
    // so the case of the input can't lead to a second item.
    auto id = *UUID::parse(UUID::random().lowercased());
    Keychain::setPassword("pw", id);
    EXPECT_EQ(Store::find("app.quarn.mysql", id.uuidString()).bytes, "pw");
    EXPECT_EQ(Keychain::password(id), "pw");
    // Also serves as the clean-up, since TearDown doesn't cover this service.
    Keychain::deletePassword(id);
    EXPECT_EQ(Store::find("app.quarn.mysql", id.uuidString()).bytes, std::nullopt);
    EXPECT_EQ(Keychain::password(id), std::nullopt);
}

TEST_F(KeychainTest, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only its own account, so every read must return the value that
            // thread has just set, whatever the others do.
            const std::string mine = "thread-" + std::to_string(t);
            for (int i = 0; i < 5; ++i) {
                Keychain::setPassword("v" + std::to_string(i), service, mine);
                EXPECT_EQ(Keychain::password(service, mine), "v" + std::to_string(i));
                (void)Keychain::password(service, account);  // a shared item, missing for everyone
            }
        });
    // The threads use the fixture's members by reference, so they must end before the count and
    // before the test returns.
    for (auto& th : threads) th.join();
    // One account for each thread; the shared account was only read, and reading must not create
    // it.
    EXPECT_EQ(Keychain::accounts(service).size(), 8u);
    for (int t = 0; t < 8; ++t) Keychain::remove(service, "thread-" + std::to_string(t));
}

}  // namespace
}  // namespace quarn
