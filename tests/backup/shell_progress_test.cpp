/*
 * Feeds the progress parser single lines of shell output and checks the state it builds from them.
 * A progress line, recognised by its percentage, updates the fraction, the detail and, where
 * present, the threads, throughput and phase. A status line can move just the phase, and other
 * text changes nothing. State carries over from line to line, so cases that depend on earlier
 * output feed those lines first.
 */
#include "core/backup/shell_progress.h"

#include <vector>

#include "support/harness.h"

namespace quarn {
namespace {

// The phase shown until a line names another one; it ends in a single ellipsis character, not
// three dots.
const std::string kStart = "Starting\u2026";

// Lets the table write {} for a value that must be absent, which is not the same as zero or an
// empty text.
ShellProgress P(std::optional<double> fraction, std::optional<std::int64_t> threads,
                std::optional<std::string> throughput, std::optional<std::string> detail, std::string phase) {
    return {fraction, threads, std::move(throughput), std::move(detail), std::move(phase)};
}

TEST(ProgressParser, StartState) {
    ProgressParser p;
    EXPECT_EQ(p.state(), P(std::nullopt, std::nullopt, std::nullopt, std::nullopt, kStart));
}

TEST(ProgressParser, Lines) {
    struct Case {
        const char* name;
        // Sets up what may carry over. A line without a thread prefix keeps the earlier threads
        // and phase, a line without a rate keeps the earlier throughput, and an unknown verb keeps
        // the phase. "Building indexes" also survives a later loading line.
        std::vector<std::string> before;  // fed first
        // Thread counts are read as 64-bit numbers: 9223372036854775807 is kept, and one more
        // leaves the count empty while the rest of the line still applies. A count that doesn't
        // fit also clears an earlier one, so the 3 from the line before must not remain.
        std::string line;
        // The return value of consume. It is false for blank and unknown lines, and also for a
        // status line whose phase is already shown: "Starting data dump" after "Running data dump"
        // stays at "Dumping data".
        bool changed;
        // The fraction is the percentage divided by 100 and capped at 1, so 45% gives 0.45 and
        // 150% gives 1.0. The detail is the text in brackets, and load lines append their
        // tables-done part after a middle dot. Of several rates the first in bytes wins: "123.45K
        // rows/s, 12.34 MB/s uncompressed" gives "12.34 MB/s".
        ShellProgress expected;
    } cases[] = {
        {"blank line", {}, " \t ", false, P({}, {}, {}, {}, kStart)},
        {"dump progress with threads: the bytes rate, not the rows rate",
         {},
         "4 thds dumping - 45% (1.23M rows / ~2.50M rows), 123.45K rows/s, 12.34 MB/s uncompressed, 3.21 "
         "MB/s "
         "compressed",
         true,
         P(0.45, 4, "12.34 MB/s", "1.23M rows / ~2.50M rows", "Dumping data")},
        {"single thread and a rate without a blank",
         {},
         "1 thds dumping - 100% (10.00K rows / ~10.00K rows), 8.12K rows/s, 524.70KB/s uncompressed",
         true,
         P(1.0, 1, "524.70KB/s", "10.00K rows / ~10.00K rows", "Dumping data")},
        {"load progress with tables done",
         {"Starting data load"},
         "2 thds loading / 63% (1.23 MB / 1.95 MB), 456.78 KB/s, 3 / 5 tables done",
         true,
         P(0.63, 2, "456.78 KB/s", "1.23 MB / 1.95 MB \u00B7 3 / 5 tables done", "Loading data")},
        {"load progress with partitions",
         {},
         "4 thds loading | 50% (10.00 MB / 20.00 MB), 1.00 MB/s, 1 / 4 tables and 2 / 8 partitions done",
         true,
         P(0.5, 4, "1.00 MB/s", "10.00 MB / 20.00 MB \u00B7 1 / 4 tables and 2 / 8 partitions done",
           "Loading data")},
        {"loading keeps Building indexes",
         {"Building indexes"},
         "3 thds loading \\ 99% (9 MB / 10 MB), 1.00 MB/s",
         true,
         P(0.99, 3, "1.00 MB/s", "9 MB / 10 MB", "Building indexes")},
        {"indexing",
         {},
         "2 thds indexing - 40% (2 / 5 tables done)",
         true,
         P(0.4, 2, {}, "2 / 5 tables done", "Building indexes")},
        {"checksums",
         {},
         "2 thds chksum - 7% (1 / 9 tables)",
         true,
         P(0.07, 2, {}, "1 / 9 tables", "Verifying checksums")},
        {"import with thd",
         {},
         "1 thd importing - 30% (3 KB / 10 KB), 1.00 KB/s",
         true,
         P(0.3, 1, "1.00 KB/s", "3 KB / 10 KB", "Importing rows")},
        {"no thread prefix keeps threads and phase",
         {"2 thds dumping - 10% (1 rows / ~10 rows), 0.00 B/s", "Writing DDL"},
         "50% (5 rows / ~10 rows), 1.00 rows/s, 2.00 B/s uncompressed",
         true,
         P(0.5, 2, "2.00 B/s", "5 rows / ~10 rows", "Writing schema")},
        {"unknown verb keeps the phase",
         {"Gathering information - done"},
         "2 thds waiting - 5% (x)",
         true,
         P(0.05, 2, {}, "x", "Gathering information")},
        {"percentage above 100 is capped", {}, "150% (a)", true, P(1.0, {}, {}, "a", kStart)},
        {"throughput stays when a line has none",
         {"1 thds dumping - 10% (a), 5.00 MB/s"},
         "1 thds dumping - 20% (b)",
         true,
         P(0.2, 1, "5.00 MB/s", "b", "Dumping data")},
        {"thread count too large for 64 bits",
         {"3 thds dumping - 1% (a)"},
         "99999999999999999999 thds dumping - 2% (b)",
         true,
         P(0.02, {}, {}, "b", "Dumping data")},
        {"thread count past 32 bits",
         {},
         "4294967296 thds dumping - 2% (b)",
         true,
         P(0.02, 4294967296LL, {}, "b", "Dumping data")},
        {"largest 64-bit thread count",
         {},
         "9223372036854775807 thds dumping - 2% (b)",
         true,
         P(0.02, 9223372036854775807LL, {}, "b", "Dumping data")},
        {"one past the largest 64-bit thread count",
         {},
         "9223372036854775808 thds dumping - 2% (b)",
         true,
         P(0.02, {}, {}, "b", "Dumping data")},
        {"progress line holding a phase text is a progress line",
         {},
         "1 thds dumping - 5% (Writing DDL), 1 B/s",
         true,
         P(0.05, 1, "1 B/s", "Writing DDL", "Dumping data")},
        {"status line moves the phase",
         {},
         "Acquiring global read lock",
         true,
         P({}, {}, {}, {}, "Locking for a consistent snapshot")},
        {"status line for the phase already shown",
         {"Running data dump using 4 threads."},
         "Starting data dump",
         false,
         P({}, {}, {}, {}, "Dumping data")},
        {"earlier table entry wins",
         {},
         "Loading DDL and Building indexes",
         true,
         P({}, {}, {}, {}, "Creating tables")},
        {"resuming",
         {},
         "NOTE: Resuming load, last loaded 3 bytes",
         true,
         P({}, {}, {}, {}, "Resuming previous restore")},
        {"status texts are case-sensitive",
         {},
         "acquiring global read lock",
         false,
         P({}, {}, {}, {}, kStart)},
        {"line breaks are trimmed", {}, "\r\n 42% (x)\r\n", true, P(0.42, {}, {}, "x", kStart)},
        {"other lines change nothing",
         {},
         "NOTE: Progress information uses estimated values",
         false,
         P({}, {}, {}, {}, kStart)},
    };
    // A new parser for each case, so nothing carries over except through the lines fed first.
    for (const auto& c : cases) {
        ProgressParser p;
        // The results of these lines are ignored; the state they leave behind is what counts.
        for (const auto& b : c.before) p.consume(b);
        EXPECT_EQ(p.consume(c.line), c.changed) << c.name;
        // Compared field by field, so a failure shows which value is wrong and not just that the
        // states differ.
        const auto& s = p.state();
        EXPECT_EQ(s.phase, c.expected.phase) << c.name;
        EXPECT_EQ(s.threads, c.expected.threads) << c.name;
        EXPECT_EQ(s.throughput, c.expected.throughput) << c.name;
        EXPECT_EQ(s.detail, c.expected.detail) << c.name;
        // Stops here when one side has a fraction and the other doesn't, because the expected
        // value is dereferenced below.
        ASSERT_EQ(s.fraction.has_value(), c.expected.fraction.has_value()) << c.name;
        if (s.fraction) {
            // The fraction is computed from a percentage, so the comparison allows for rounding in
            // the last binary digits.
            EXPECT_DOUBLE_EQ(*s.fraction, *c.expected.fraction) << c.name;
        }
    }
}

}  // namespace
}  // namespace quarn
