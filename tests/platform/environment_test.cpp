/*
 * Checks environment lookups, the choice of home folder and basic machine facts, with ScopedEnv
 * changing a variable for one block at a time.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace quarn::platform {
namespace {

TEST(Environment, VariablesHomeAndMachine) {
    {
        test::ScopedEnv set("QUARN_ENV_PROBE", "");
        // A variable set to nothing differs from an unset one here, and only the nonEmpty form
        // treats both as absent.
        EXPECT_EQ(environmentVariable("QUARN_ENV_PROBE"), "");
        EXPECT_EQ(nonEmptyEnvironmentVariable("QUARN_ENV_PROBE"), std::nullopt);
    }
    {
        test::ScopedEnv unset("QUARN_ENV_PROBE", std::nullopt);
        EXPECT_EQ(environmentVariable("QUARN_ENV_PROBE"), std::nullopt);
    }
    {
        test::ScopedEnv home("HOME", "/somewhere/else");
        EXPECT_EQ(homeFolder(), "/somewhere/else");
    }
    {
        // An empty HOME counts as unset.
        test::ScopedEnv home("HOME", "");
        EXPECT_FALSE(homeFolder().empty()) << "the user database knows the account's home";
    }
    EXPECT_GE(activeProcessorCount(), 1);
    EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace quarn::platform
