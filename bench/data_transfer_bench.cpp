// Transfer of a 1,000,000-row, 10-column table between the harness's two MariaDB servers:
// DataTransfer::run against `mariadb-dump --single-transaction db t | mariadb` on the same servers;
// prints rows/s of both, their ratio and the peak memory of each. The source table is made once
// with the SEQUENCE engine and kept (quarn_bench_xfer). Needs scripts/services/mariadb.sh and
// mariadb2.sh; without them it says so and exits 0.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/data/data_transfer.h"
#include "data_bench_support.h"

namespace {

// Copies one table from the first server to the second in alternating rounds, through a dump piped
// into a client and through the project's own transfer, and compares the median times. prepare
// makes the source table only if its row count is wrong, and all rounds share it. The two ways
// write to separate databases on the target. Each run is a child process that hands back just its
// time, peak memory and success, and one failed run withholds the figures and gives exit code 1.
constexpr long kRows = 1000000;
// Odd, so that median has a true middle run: index 3 / 2 = 1 of 0 to 2.
constexpr int kRounds = 3;
constexpr std::int64_t kBatchRows = 5000;  // pages of about 600 KB
const char* const kSource = "quarn_bench_xfer";
const char* const kOurs = "quarn_bench_xfer_ours";
const char* const kPeer = "quarn_bench_xfer_peer";

void prepare(quarn::MySQLClient& c) {
    auto n = c.strings(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'quarn_bench_xfer' AND "
        "TABLE_NAME = 't'");
    if (!n.empty() && n[0][0] == "1") n = c.strings("SELECT COUNT(*) FROM quarn_bench_xfer.t");
    // A missing table leaves "0" in n, which falls through to the rebuild like any other wrong
    // count.
    if (!n.empty() && n[0][0] == std::to_string(kRows)) return;
    std::printf("data_transfer_bench: making %ld rows (once)\n", kRows);
    c.query("DROP DATABASE IF EXISTS quarn_bench_xfer", 1);
    c.query("CREATE DATABASE quarn_bench_xfer", 1);
    c.query(
        "CREATE TABLE quarn_bench_xfer.t (id INT PRIMARY KEY, a INT, b BIGINT, c VARCHAR(40), d "
        "DECIMAL(12,2), "
        "e DATETIME, f DOUBLE, g CHAR(36), h TEXT, i TINYINT)",
        1);
    // seq * 7919 reaches 7,919,000,000, more than an INT holds, and seq % 128 stops at 127, the
    // top of a TINYINT. UUID() may differ on every fill because only one server makes this table.
    // The sequence's name repeats kRows.
    c.query(
        "INSERT INTO quarn_bench_xfer.t SELECT seq, seq % 1000, seq * 7919, CONCAT('name ', seq), seq / 100, "
        "'2024-01-01' + INTERVAL seq SECOND, seq / 3, UUID(), REPEAT('x', seq % 50), seq % 128 "
        "FROM quarn_bench_xfer.seq_1_to_1000000",
        1);
}

// The run of median time; failed when any run failed.
quarn::bench::Run median(std::vector<quarn::bench::Run> runs) {
    // Taken over all runs, because a failed one can end early and the middle run alone would hide
    // it. runs must not be empty: the middle element is read unchecked.
    bool ok = std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.ok; });
    std::sort(runs.begin(), runs.end(), [](const auto& x, const auto& y) { return x.seconds < y.seconds; });
    quarn::bench::Run m = runs[runs.size() / 2];
    m.ok = ok;
    return m;
}

}  // namespace

int main() {
    quarn::bench::Server one, two("QUARN_TEST_MYSQL2");
    if (!one.present() || !two.present()) {
        std::printf("data_transfer_bench: skipped (start scripts/services/mariadb.sh and mariadb2.sh)\n");
        return 0;
    }
    try {
        auto a = quarn::bench::session(one);
        prepare(*a);
        // Closed before the rounds start, so that no forked child inherits this connection.
        a->close();
        auto b = quarn::bench::session(two);
        b->query("DROP DATABASE IF EXISTS " + std::string(kOurs), 1);
        b->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "data_transfer_bench: could not prepare: %s\n", e.what());
        return 1;
    }

    char dir[] = "/tmp/quarn-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string from = std::string(dir) + "/source.cnf", to = std::string(dir) + "/target.cnf";
    one.writeDefaults(from);
    two.writeDefaults(to);
    // Alternating rounds; the medians are reported.
    std::vector<quarn::bench::Run> peers, ourRuns;
    for (int round = 0; round < kRounds; ++round) {
        // Dropping and creating the database counts towards the peer's time, as the whole command
        // line runs inside one timed child.
        peers.push_back(quarn::bench::shell(
            "mariadb --defaults-extra-file=" + to + " -e 'DROP DATABASE IF EXISTS " + kPeer +
            "; CREATE DATABASE " + kPeer + "' && mariadb-dump --defaults-extra-file=" + from +
            " --single-transaction " + kSource + " t | mariadb --defaults-extra-file=" + to + " " + kPeer));
        ourRuns.push_back(quarn::bench::forked([&] {
            quarn::TransferPlan plan{quarn::bench::profile(one),
                                     kSource,
                                     quarn::bench::profile(two),
                                     kOurs,
                                     {"t"},
                                     quarn::TransferPlan::Existing::replace,
                                     true,
                                     true,
                                     kBatchRows};
            try {
                auto r = quarn::DataTransfer::run(
                    plan, [](const quarn::TransferProgress&) {}, [] { return false; }, one.password,
                    two.password);
                // Only the exit status reaches the parent, so a short copy must fail here: 999,999
                // rows return false.
                return r.totalRows() == kRows;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "data_transfer_bench: %s\n", e.what());
                return false;
            }
        }));
    }
    // Each side is sorted by its own times, so the two medians may come from different rounds.
    quarn::bench::Run peer = median(peers), ours = median(ourRuns);
    std::filesystem::remove_all(dir);
    if (!peer.ok || !ours.ok) {
        std::fprintf(stderr, "data_transfer_bench: %s failed\n",
                     ours.ok ? "mariadb-dump | mariadb" : "the transfer");
        return 1;
    }
    std::printf("transfer of %ld rows x 10 columns between two servers, median of %d rounds:\n", kRows,
                kRounds);
    std::printf("  DataTransfer::run:              %.2f s, %.0f rows/s, peak %.1f MB\n", ours.seconds,
                kRows / ours.seconds, ours.peakKiB / 1024.0);
    std::printf("  mariadb-dump | mariadb:         %.2f s, %.0f rows/s, peak %.1f MB\n", peer.seconds,
                kRows / peer.seconds, peer.peakKiB / 1024.0);
    // The row count cancels out, leaving the times swapped: 6 s for the peer and 4 s for ours give
    // 1.50.
    std::printf("  ratio rows/s ours/peer: %.2f\n", peer.seconds / ours.seconds);
    return 0;
}
