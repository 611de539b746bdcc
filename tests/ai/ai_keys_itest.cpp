// API keys in the Secret Service of the test harness (groq and mistral: no other test stores theirs).
#include <gtest/gtest.h>

#include "core/ai/ai_config.h"
#include "platform/secret_store.h"
#include "support/harness.h"

namespace quarn {
namespace {

// Stores, replaces and removes provider keys through AIKeys and reads the groq entry back after
// each step, both through AIKeys and straight from the secret store, which also pins the service
// and account names the keys are kept under.
TEST(AIKeys, StoredPerProviderAndRemovedByEmptyKey) {
    QUARN_REQUIRE_SERVICE("QUARN_TEST_SECRET_SERVICE");
    EXPECT_STREQ(AIKeys::service, "app.quarn.ai");
    AIKeys::setKey("gsk-first", AIProvider::groq);
    AIKeys::setKey("mk", AIProvider::mistral);
    EXPECT_EQ(AIKeys::key(AIProvider::groq), "gsk-first");
    EXPECT_EQ(platform::SecretStore::find("app.quarn.ai", "groq").bytes, "gsk-first");
    EXPECT_EQ(platform::SecretStore::find("app.quarn.ai", "mistral").bytes, "mk");

    AIKeys::setKey("gsk-second", AIProvider::groq);
    EXPECT_EQ(AIKeys::key(AIProvider::groq), "gsk-second");
    EXPECT_EQ(platform::SecretStore::find("app.quarn.ai", "groq").bytes, "gsk-second");

    // An empty key deletes the entry, so the store must report nothing at all rather than an empty
    // string.
    AIKeys::setKey("", AIProvider::groq);
    EXPECT_EQ(AIKeys::key(AIProvider::groq), std::nullopt);
    EXPECT_EQ(platform::SecretStore::find("app.quarn.ai", "groq").bytes, std::nullopt);
    EXPECT_EQ(AIKeys::key(AIProvider::mistral), "mk") << "one key per provider";
    // The store is a service outside this process, so the key would otherwise remain there after
    // the test.
    AIKeys::setKey("", AIProvider::mistral);
}

}  // namespace
}  // namespace quarn
