/*
 * Checks the texts and the equality of QuarnError values. A table builds errors through the static
 * factories and compares each text twice, once on the error itself and once through its
 * std::exception base. A second test reads back what a factory stored and shows which parts count
 * in a comparison.
 */
#include "core/storage/quarn_error.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(QuarnError, EveryCaseHasItsMessage) {
    struct Case {
        const char* name;
        QuarnError error;
        const char* message;
    };
    // An empty shell message is replaced by one naming the exit code, sign included, so -9 gives
    // "code -9."; a message that isn't empty stands alone and the code is left out. Preflight has
    // no such fallback: an empty text stays empty.
    const Case cases[] = {
        {"keychain", QuarnError::keychain(-25291), "Keychain error -25291."},
        {"keychain positive", QuarnError::keychain(7), "Keychain error 7."},
        {"wrong architecture", QuarnError::shellWrongArchitecture("/usr/bin/mysqlsh"),
         "MySQL Shell at /usr/bin/mysqlsh is built for Intel and can't run on this Mac. Install the Apple "
         "silicon "
         "build: brew install --cask mysql-shell"},
        {"shell failed without a message", QuarnError::shellFailed(3, ""), "MySQL Shell exited with code 3."},
        {"shell failed, negative code", QuarnError::shellFailed(-9, ""), "MySQL Shell exited with code -9."},
        {"shell failed with a message", QuarnError::shellFailed(3, "Access denied"), "Access denied"},
        {"not found", QuarnError::notFound("Job folder"), "Job folder not found."},
        {"invalid dump", QuarnError::invalidDump("@.json is missing."),
         "This folder isn't a usable MySQL Shell dump: @.json is missing."},
        {"preflight", QuarnError::preflight("Not enough free space."), "Not enough free space."},
        {"empty preflight", QuarnError::preflight(""), ""},
        {"read-only", QuarnError::readOnly("restoring writes to the server."),
         "Read-only connection: restoring writes to the server. Turn off Read-only in the connection's "
         "settings to "
         "make changes."},
        {"shell not found", QuarnError::shellNotFound(),
         "MySQL Shell (mysqlsh) was not found. Install it with: brew install --cask mysql-shell"},
        {"cancelled", QuarnError::cancelled(), "Cancelled."},
        {"interrupted", QuarnError::interrupted(), "Query stopped."},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.message) << c.name;
        // what() has to override the virtual function of std::exception; if it merely hid it, code
        // that catches the base type would get another text.
        const std::exception& generic = c.error;
        EXPECT_STREQ(generic.what(), c.message) << c.name << ": seen as a plain exception";
    }
}

TEST(QuarnError, PayloadsAndEquality) {
    auto e = QuarnError::shellFailed(3, "x");
    EXPECT_EQ(e.kind(), QuarnError::Kind::shellFailed);
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.payload(), "x");
    EXPECT_EQ(e, QuarnError::shellFailed(3, "x"));
    EXPECT_FALSE(e == QuarnError::shellFailed(4, "x"));
    // The payload is "a" on both sides, so the kind alone must tell them apart.
    EXPECT_FALSE(QuarnError::notFound("a") == QuarnError::invalidDump("a"));
}

}  // namespace
}  // namespace quarn
