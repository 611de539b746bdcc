/*
 * Pins the JSON form of ConnectionProfile and the values it derives from its fields. The decoding
 * tests pass literal text through decode() and compare fields, defaults or thrown errors; the
 * encoding test goes the other way and counts keys. Later tests skip JSON, set a few fields on a
 * default profile and check the display name, the online decision and the shell URI. Most cases
 * sit in tables whose name or input is printed on failure, so a new rule usually needs one more
 * row. The tests share no mutable state and can run in any order.
 */
#include "core/model/connection.h"

#include <gtest/gtest.h>

#include "core/model/record_support.h"

namespace quarn {
namespace {

// Upper case on purpose: the first test reads the same id in lower case and still expects this
// text, so uuidString() has to normalise the case.
const char* kID = "3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D";

// Two steps can throw here: parse() on text that is not JSON and get() on a record that breaks a
// rule. A test of a record rule therefore needs text that parses, or the exception comes from the
// wrong step.
ConnectionProfile decode(const std::string& text) { return Json::parse(text).get<ConnectionProfile>(); }

TEST(ConnectionProfile, DecodesAFileAsTheDesktopApplicationWritesIt) {
    // Pretty-printed with " : ", keys sorted and slashes escaped.
    const char* text = R"({
  "colorTag" : "none",
  "defaultSchema" : "shop",
  "enabled" : false,
  "environment" : "production",
  "host" : "db.example.com",
  "id" : "3b0d7a9e-5c21-4f6b-8e4d-2c1a0b9f8e7d",
  "location" : "online",
  "name" : "Prod \/ EU",
  "port" : 3307,
  "projectID" : "6F1C2E55-0B7A-4C8E-9D3F-1A2B3C4D5E6F",
  "readOnly" : true,
  "safeMode" : false,
  "ssh" : {
    "auth" : "key",
    "enabled" : true,
    "host" : "bastion",
    "keyPath" : "~\/.ssh\/id_ed25519",
    "port" : 2222,
    "user" : "ops"
  },
  "tls" : "verifyIdentity",
  "user" : "backup"
})";
    ConnectionProfile p = decode(text);
    EXPECT_EQ(p.id.uuidString(), kID);
    EXPECT_EQ(p.name, "Prod / EU");
    EXPECT_EQ(p.host, "db.example.com");
    EXPECT_EQ(p.port, 3307);
    EXPECT_EQ(p.user, "backup");
    EXPECT_EQ(p.defaultSchema, "shop");
    EXPECT_EQ(p.tls, ConnectionProfile::TLSMode::verifyIdentity);
    EXPECT_EQ(p.colorTag, ColorTag::none);
    EXPECT_EQ(p.environment, ConnectionEnvironment::production);
    EXPECT_EQ(p.location, ConnectionLocation::online);
    EXPECT_FALSE(p.safeMode);
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.readOnly);
    // Positional initialisation follows the member order: enabled, host, port, user, auth,
    // keyPath. The tilde in the key path stays as text, so decoding does not expand it.
    EXPECT_EQ(p.ssh, (SSHConfig{true, "bastion", 2222, "ops", SSHConfig::Auth::key, "~/.ssh/id_ed25519"}));
    // ASSERT rather than EXPECT, because the next check dereferences the optional and must not run
    // when it is empty.
    ASSERT_TRUE(p.projectID);
    EXPECT_EQ(p.projectID->uuidString(), "6F1C2E55-0B7A-4C8E-9D3F-1A2B3C4D5E6F");
    // With the tag at none the colour comes from the environment, and production gives red.
    EXPECT_EQ(p.effectiveColor(), ColorTag::red);
}

// A key set to null must act like a key left out. The first text holds the id alone; the second
// nulls a selection of keys, including the nested ssh object and the optional project.
TEST(ConnectionProfile, MissingAndNullKeysTakeTheirDefaults) {
    for (const char* text :
         {R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D"})",
          R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","name":null,"host":null,"port":null,
                                 "tls":null,"ssh":null,"projectID":null,"safeMode":null,"location":null})"}) {
        SCOPED_TRACE(text);
        ConnectionProfile p = decode(text);
        // The defaults come from the type itself, so comparing whole objects also covers fields
        // not listed below. The literal checks that follow are still needed: they catch a default
        // that changes in the type, which this comparison would follow silently.
        ConnectionProfile expected;
        // The id is the one field copied from the input, since a record without an id is rejected
        // and has no default to fall back on.
        expected.id = *UUID::parse(kID);
        EXPECT_EQ(p, expected);
        EXPECT_EQ(p.name, "");
        EXPECT_EQ(p.host, "127.0.0.1");
        EXPECT_EQ(p.port, 3306);
        EXPECT_EQ(p.user, "root");
        EXPECT_EQ(p.tls, ConnectionProfile::TLSMode::preferred);
        EXPECT_EQ(p.location, ConnectionLocation::autoDetect);
        EXPECT_TRUE(p.safeMode);
        EXPECT_TRUE(p.enabled);
        EXPECT_FALSE(p.readOnly);
        EXPECT_EQ(p.ssh, (SSHConfig{false, "", 22, "", SSHConfig::Auth::agent, ""}));
        EXPECT_FALSE(p.projectID);
        // The empty name makes displayName() fall back to user@host, here built from two defaults.
        EXPECT_EQ(p.displayName(), "root@127.0.0.1");
    }
}

// Being absent or null is forgiven for optional keys, but a present value of the wrong type or
// spelling is not. Nothing is coerced: "3306" is no port, 3306.5 is not rounded and 1 is not true.
// Enumeration names must match in case too, so "Preferred" fails where "preferred" decodes. The id
// is the exception, as it must be present and well formed.
TEST(ConnectionProfile, RejectsBadRecords) {
    struct Case {
        const char* name;
        const char* json;
    } cases[] = {
        {"no id", R"({"name":"a"})"},
        {"null id", R"({"id":null})"},
        {"malformed id", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D"})"},
        {"unknown tls", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","tls":"required"})"},
        {"tls in other case", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","tls":"Preferred"})"},
        {"port as string", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","port":"3306"})"},
        {"port not whole", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","port":3306.5})"},
        {"unknown colour", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","colorTag":"black"})"},
        {"unknown environment", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","environment":"qa"})"},
        {"unknown location", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","location":"remote"})"},
        {"enabled as number", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","enabled":1})"},
        {"unknown ssh auth", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","ssh":{"auth":"kerberos"}})"},
        {"ssh port as string", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","ssh":{"port":"22"}})"},
        {"malformed project", R"({"id":"3B0D7A9E-5C21-4F6B-8E4D-2C1A0B9F8E7D","projectID":"x"})"},
        {"not an object", R"([1])"},
    };
    // Any exception type counts as a rejection; the test does not fix which one is thrown.
    for (const auto& c : cases) EXPECT_ANY_THROW(decode(c.json)) << c.name;
}

// When the environment is missing or null, the colour tag is turned into an environment and then
// reset to none. For "red" this gives production with tag none, and effectiveColor() still answers
// red through the environment. Teal has no matching environment, so both end at none and the
// colour is lost. A record with both keys keeps both, and its own tag wins: red with local stays
// red, not green.
TEST(ConnectionProfile, DerivesTheEnvironmentOfOlderRecordsFromTheColour) {
    struct Case {
        const char* name;
        // A fragment of one or more key-value pairs without braces, placed after the id when the
        // text is built.
        const char* extra;
        ConnectionEnvironment environment;
        ColorTag colorTag;
        ColorTag effective;
    } cases[] = {
        {"red, no environment", R"("colorTag":"red")", ConnectionEnvironment::production, ColorTag::none,
         ColorTag::red},
        {"green", R"("colorTag":"green")", ConnectionEnvironment::local, ColorTag::none, ColorTag::green},
        {"blue", R"("colorTag":"blue")", ConnectionEnvironment::development, ColorTag::none, ColorTag::blue},
        {"purple", R"("colorTag":"purple")", ConnectionEnvironment::testing, ColorTag::none,
         ColorTag::purple},
        {"orange", R"("colorTag":"orange")", ConnectionEnvironment::staging, ColorTag::none,
         ColorTag::orange},
        {"teal maps to nothing", R"("colorTag":"teal")", ConnectionEnvironment::none, ColorTag::none,
         ColorTag::none},
        {"null environment derives", R"("colorTag":"red","environment":null)",
         ConnectionEnvironment::production, ColorTag::none, ColorTag::red},
        {"both present are kept", R"("colorTag":"red","environment":"local")", ConnectionEnvironment::local,
         ColorTag::red, ColorTag::red},
        {"environment colour", R"("environment":"staging")", ConnectionEnvironment::staging, ColorTag::none,
         ColorTag::orange},
    };
    for (const auto& c : cases) {
        // Joins the pieces to, for example, {"id":"3B0D…","colorTag":"red"}. The comma is added
        // here, so the fragment must not start with one and must not be empty.
        ConnectionProfile p = decode(std::string(R"({"id":")") + kID + "\"," + c.extra + "}");
        EXPECT_EQ(p.environment, c.environment) << c.name;
        EXPECT_EQ(p.colorTag, c.colorTag) << c.name;
        EXPECT_EQ(p.effectiveColor(), c.effective) << c.name;
        // A decoded record is complete, so the derivation happens once.
        EXPECT_EQ(Json(p).get<ConnectionProfile>(), p) << c.name;
    }
}

// Defaults are written out instead of being skipped; the absent project is the one key left out,
// and it is not written as null.
TEST(ConnectionProfile, EncodesEveryKeyAndLeavesOutAnAbsentProject) {
    ConnectionProfile p;
    p.id = *UUID::parse(kID);
    Json j = p;
    // The count catches a key that is added or dropped without a matching check here. Adding a
    // field to the encoded form means raising both this number and the 15 below.
    EXPECT_EQ(j.size(), 14u);
    EXPECT_FALSE(j.contains("projectID"));
    EXPECT_EQ(j["id"], kID);
    EXPECT_EQ(j["tls"], "preferred");
    // The text form is "auto" although the enumerator is autoDetect, so renaming the enumerator
    // must not change stored files.
    EXPECT_EQ(j["location"], "auto");
    EXPECT_EQ(j["port"], 3306);
    EXPECT_EQ(j["ssh"],
              Json::parse(R"({"enabled":false,"host":"","port":22,"user":"","auth":"agent","keyPath":""})"));

    // Parsed from lower case to show that the written form is upper case whatever the input was.
    p.projectID = *UUID::parse("6f1c2e55-0b7a-4c8e-9d3f-1a2b3c4d5e6f");
    j = p;
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j["projectID"], "6F1C2E55-0B7A-4C8E-9D3F-1A2B3C4D5E6F");
    EXPECT_EQ(j.get<ConnectionProfile>(), p);
}

// Only a truly empty name triggers the fallback. A single blank counts as a name and is not
// trimmed, and with user and host empty too the result is a bare "@".
TEST(ConnectionProfile, DisplayName) {
    struct Case {
        const char* name;
        const char* user;
        const char* host;
        const char* expected;
    } cases[] = {
        {"", "app", "db1", "app@db1"},
        {"Primary", "app", "db1", "Primary"},
        {" ", "app", "db1", " "},
        {"", "", "", "@"},
    };
    for (const auto& c : cases) {
        ConnectionProfile p;
        p.name = c.name;
        p.user = c.user;
        p.host = c.host;
        EXPECT_EQ(p.displayName(), c.expected) << "name '" << c.name << "'";
    }
}

TEST(ConnectionProfile, LocalHostTest) {
    struct Case {
        const char* host;
        bool local;
    } cases[] = {
        {"localhost", true},       {"LOCALHOST", true},    {"::1", true},
        {"db.local", true},        {"DB.LOCAL", true},     {"127.0.0.1", true},
        {"10.1.2.3", true},        {"192.168.0.5", true},  {"172.16.0.1", true},
        {"172.31.255.255", true},  {"172..20.1", true},    {"172.+16.0.1", true},
        {"172.15.0.1", false},     {"172.32.0.1", false},  {"172.x.0.1", false},
        {"172.", false},           {"172.-16.0.1", false}, {"172.99999999999999999999.0.1", false},
        {"localhost.", false},     {"[::1]", false},       {"192.169.0.1", false},
        {"db.example.com", false}, {"::2", false},         {"", false},
        {"fe80::1", false},        {"1.2.3.4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionProfile::isLocalHost(c.host), c.local) << c.host;
}

TEST(ConnectionProfile, OnlineTest) {
    struct Case {
        const char* name;
        ConnectionLocation location;
        const char* host;
        bool sshEnabled;
        const char* sshHost;
        bool online;
    } cases[] = {
        {"forced online", ConnectionLocation::online, "127.0.0.1", false, "", true},
        {"forced local", ConnectionLocation::local, "db.example.com", true, "bastion", false},
        {"auto, local host", ConnectionLocation::autoDetect, "127.0.0.1", false, "", false},
        {"auto, remote host", ConnectionLocation::autoDetect, "db.example.com", false, "", true},
        {"auto, through a forward", ConnectionLocation::autoDetect, "127.0.0.1", true, "bastion", true},
        {"auto, forward without host", ConnectionLocation::autoDetect, "127.0.0.1", true, "", false},
        {"auto, forward disabled", ConnectionLocation::autoDetect, "127.0.0.1", false, "bastion", false},
    };
    for (const auto& c : cases) {
        ConnectionProfile p;
        p.location = c.location;
        p.host = c.host;
        // A forward counts only when it is enabled and has a host, so the table switches each of
        // the two off in turn.
        p.ssh.enabled = c.sshEnabled;
        p.ssh.host = c.sshHost;
        EXPECT_EQ(p.isOnline(), c.online) << c.name;
    }
}

// Escaping works byte by byte on the user: "ü" is two bytes in UTF-8 and becomes %C3%BC.
// Sub-delimiters stay readable, whereas "@", ":" and "/" must be escaped or they would end the
// user part early. A host holding colons gets brackets, which keeps its last group apart from the
// port.
TEST(ConnectionProfile, ShellURI) {
    struct Case {
        const char* name;
        const char* user;
        const char* host;
        std::int64_t port;
        const char* expected;
    } cases[] = {
        {"plain", "root", "db1", 3306, "mysql://root@db1:3306"},
        {"IPv6 in brackets", "root", "::1", 3306, "mysql://root@[::1]:3306"},
        {"at sign and colon", "a@b:c", "db1", 3306, "mysql://a%40b%3Ac@db1:3306"},
        {"percent, slash, blank", "50% of/us x", "h", 1, "mysql://50%25%20of%2Fus%20x@h:1"},
        {"sub-delimiters stay", "a-._~!$&'()*+,;=z", "h", 3306, "mysql://a-._~!$&'()*+,;=z@h:3306"},
        {"UTF-8 bytes", "jürgen", "h", 3306, "mysql://j%C3%BCrgen@h:3306"},
        {"empty user", "", "h", 3306, "mysql://@h:3306"},
        {"forwarded port", "root", "127.0.0.1", 50123, "mysql://root@127.0.0.1:50123"},
    };
    for (const auto& c : cases) {
        ConnectionProfile p;
        p.user = c.user;
        EXPECT_EQ(p.shellURI(c.host, c.port), c.expected) << c.name;
    }
    // Without arguments the profile's own host and port are used, under the same bracket rule.
    ConnectionProfile p;
    p.host = "fe80::1";
    p.port = 3307;
    EXPECT_EQ(p.shellURI(), "mysql://root@[fe80::1]:3307");
}

TEST(ConnectionEnumerations, LabelsAndCases) {
    EXPECT_EQ(label(ConnectionProfile::TLSMode::disabled), "Off");
    EXPECT_EQ(label(ConnectionProfile::TLSMode::verifyIdentity), "Verify certificate");
    EXPECT_EQ(label(ColorTag::none), "Automatic");
    EXPECT_EQ(label(ColorTag::gray), "Gray");
    EXPECT_EQ(label(ConnectionEnvironment::none), "Not set");
    EXPECT_EQ(shortLabel(ConnectionEnvironment::none), "");
    EXPECT_EQ(shortLabel(ConnectionEnvironment::production), "PROD");
    EXPECT_EQ(symbol(ConnectionEnvironment::testing), "checkmark.seal");
    EXPECT_EQ(label(ConnectionLocation::autoDetect), "Auto");
    // The ten cases include none. Adding a colour changes this count, and placing it last also
    // breaks the next check.
    EXPECT_EQ(allCases<ColorTag>().size(), 10u);
    EXPECT_EQ(allCases<ColorTag>().back(), ColorTag::gray);
    EXPECT_EQ(fromRawValue<ConnectionLocation>("auto"), ConnectionLocation::autoDetect);
    // Lookup by raw value is exact: a capital letter gives an empty optional, not an exception.
    EXPECT_EQ(fromRawValue<ConnectionEnvironment>("Production"), std::nullopt);
}

}  // namespace
}  // namespace quarn
