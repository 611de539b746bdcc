/*
 * Checks how SSHConfig is read from and written to JSON, and what it derives from its members. One
 * table of JSON texts is decoded, compared, encoded and decoded again; another builds values
 * directly and asks for their summary and usability. The tests share no state, so they may run in
 * any order.
 */
#include "core/model/ssh_config.h"

#include <gtest/gtest.h>

#include "core/model/record_support.h"

namespace quarn {
namespace {

TEST(SSHConfig, DecodesWithDefaultsForMissingKeys) {
    struct Case {
        const char* name;
        const char* json;
        SSHConfig expected;
    } cases[] = {
        {"empty", "{}", SSHConfig{}},
        {"enabled and host", R"({"enabled": true, "host": "bastion"})",
         SSHConfig{true, "bastion", 22, "", SSHConfig::Auth::agent, ""}},
        {"nulls", R"({"enabled": null, "port": null, "auth": null})", SSHConfig{}},
        {"as written", R"({
  "auth" : "password",
  "enabled" : true,
  "host" : "10.0.0.5",
  "keyPath" : "~\/.ssh\/id_rsa",
  "port" : 2200,
  "user" : "ops"
})",
         SSHConfig{true, "10.0.0.5", 2200, "ops", SSHConfig::Auth::password, "~/.ssh/id_rsa"}},
    };
    for (const auto& c : cases) {
        SSHConfig s = Json::parse(c.json).get<SSHConfig>();
        EXPECT_EQ(s, c.expected) << c.name;
        Json back = s;
        // All six keys are written even when they hold defaults, so "{}" comes back as an object
        // of size 6.
        EXPECT_EQ(back.size(), 6u) << c.name;
        EXPECT_EQ(back.get<SSHConfig>(), s) << c.name;
    }
    // Null falls back to the default, but a value of another type must throw: "22" is not read as
    // a number nor "true" as a boolean. Enum text is matched by exact case, and the top level must
    // be an object.
    for (const char* bad : {R"({"auth": "kerberos"})", R"({"auth": "Agent"})", R"({"port": "22"})",
                            R"({"enabled": "true"})", R"({"host": 1})", R"(["agent"])"})
        EXPECT_ANY_THROW(Json::parse(bad).get<SSHConfig>()) << bad;
}

TEST(SSHConfig, SummaryAndUsability) {
    struct Case {
        SSHConfig config;
        const char* summary;
        bool usable;
    } cases[] = {
        {SSHConfig{true, "db", 22, "", SSHConfig::Auth::agent, ""}, "db", true},
        {SSHConfig{true, "db", 2200, "u", SSHConfig::Auth::key, ""}, "u@db:2200", true},
        {SSHConfig{false, "db", 22, "u", SSHConfig::Auth::agent, ""}, "u@db", false},
        {SSHConfig{true, "", 22, "", SSHConfig::Auth::agent, ""}, "", false},
    };
    // The summary drops an empty user and port 22: u, db and 2200 give "u@db:2200", the same with
    // port 22 just "u@db". Being usable takes enabled and a non-empty host; key authentication
    // without a key path still counts.
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.summary(), c.summary);
        EXPECT_EQ(c.config.isUsable(), c.usable) << c.summary;
    }
    EXPECT_EQ(SSHConfig::keychainService, "app.quarn.ssh");
    EXPECT_EQ(label(SSHConfig::Auth::agent), "ssh-agent / ~/.ssh/config");
    EXPECT_EQ(allCases<SSHConfig::Auth>(),
              (std::vector<SSHConfig::Auth>{SSHConfig::Auth::agent, SSHConfig::Auth::key,
                                            SSHConfig::Auth::password}));
}

}  // namespace
}  // namespace quarn
