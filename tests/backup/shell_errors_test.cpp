/*
 * Checks how one message is picked from a failed shell run and how error texts are classified. The
 * picker gets an optional explicit text and the output lines, and falls back to the lines when the
 * explicit text is absent or generic. The other two tests cover the classifiers for a lost
 * connection and for a generic text. All of them are plain functions of their input, so the cases
 * are independent and need no setup.
 */
#include "core/backup/shell_errors.h"

#include "support/harness.h"

namespace quarn {
namespace {

using Lines = std::vector<std::string>;
using Opt = std::optional<std::string>;

TEST(ShellErrors, BestMessage) {
    // Two worker lines around an unrelated one. Just the last carries a detail marker, and its
    // "ERROR: [Worker003]: " prefix has to be cut off in the result.
    const Lines lockWait = {"ERROR: [Worker001]: Error dumping table", "something else",
                            "ERROR: [Worker003]: MySQL Error 1205 (HY000): Lock wait timeout exceeded"};
    struct Case {
        const char* name;
        // Absent and empty differ: an absent text sends the search to the lines, while an empty
        // one counts as a specific text and is returned as it is.
        Opt explicitText;
        // Oldest first. The search wants the newest line with a detail marker such as "MySQL
        // Error" or "Error while reading", matched with case; with no explicit text and no such
        // line, the last line is returned with its tag still on.
        Lines lines;
        Opt expected;
    } cases[] = {
        {"generic explicit gives way to the latest detail line", "Fatal error during dump", lockWait,
         "MySQL Error 1205 (HY000): Lock wait timeout exceeded"},
        {"specific explicit wins over lines", "Access denied for user 'u'@'h'", lockWait,
         "Access denied for user 'u'@'h'"},
        {"generic explicit without a detail line stays",
         "Error loading dump",
         {"ERROR: something broke"},
         "Error loading dump"},
        {"generic import failure with detail",
         "Fatal error during import",
         {"ERROR: Error while reading file"},
         "Error while reading file"},
        {"no explicit: the newest detail line, untagged",
         std::nullopt,
         {"ERROR: [Worker002]: table t failed", "ERROR: Error while reading metadata"},
         "Error while reading metadata"},
        {"no explicit, no detail: last line unchanged",
         std::nullopt,
         {"ERROR: first", "ERROR: [Worker1]: second"},
         "ERROR: [Worker1]: second"},
        {"no explicit, no lines", std::nullopt, {}, std::nullopt},
        {"tag not at the start is kept",
         std::nullopt,
         {"Util: ERROR: MySQL Error 2013 lost"},
         "Util: ERROR: MySQL Error 2013 lost"},
        {"detail is trimmed of blanks and tabs",
         std::nullopt,
         {"ERROR:\t MySQL Error 1 x \t"},
         "MySQL Error 1 x"},
        {"lower-case detail marker does not count",
         "Fatal error during dump",
         {"ERROR: mysql error 1205"},
         "Fatal error during dump"},
        {"empty explicit text is kept", "", {"ERROR: MySQL Error 1"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellErrors::best(c.explicitText, c.lines), c.expected) << c.name;
}

// Letter case doesn't matter here, unlike in the other two checks. The 2055 text counts without
// naming the server, while 2003 doesn't, since there the connection was never made.
TEST(ShellErrors, ConnectionLoss) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"MySQL Error 2013 (HY000): Lost connection to MySQL server during query", true},
        {"LOST CONNECTION TO MYSQL SERVER", true},
        {"error 2006: MySQL server has gone away", true},
        {"ERROR 2055: Lost connection at 'reading'", true},
        {"Server Has Gone Away", true},
        {"Error 2003: Can't connect", false},
        {"MySQL Error 1205 (HY000): Lock wait timeout exceeded", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellErrors::isConnectionLoss(c.text), c.expected) << c.text;
}

// The generic phrase may sit anywhere in the text, but its case must match.
TEST(ShellErrors, GenericTexts) {
    EXPECT_TRUE(ShellErrors::isGeneric("Util.dumpInstance: Fatal error during dump (MYSQLSH 52006)"));
    EXPECT_TRUE(ShellErrors::isGeneric("Error loading dump"));
    EXPECT_FALSE(ShellErrors::isGeneric("fatal error during dump"));
}

}  // namespace
}  // namespace quarn
