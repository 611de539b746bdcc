// Comparison plus synchronisation statements of a 1,000,000-row pair with 1 % differences on the
// harness's two MariaDB servers (DataCompare::diff + syncSQL) against `pt-table-sync --print` on the
// same pair; prints both times, their ratio, the statement counts and the peak memory of each. The
// pair is made once with the SEQUENCE engine and kept (quarn_bench_cmp on both servers). Needs
// scripts/services/mariadb.sh and mariadb2.sh and percona-toolkit; without them it says so and exits 0.
#include <unistd.h>

#include <filesystem>

#include "core/data/data_compare.h"
#include "data_bench_support.h"

namespace {

// Times two ways of finding the differences of a table pair and writing the statements that remove
// them. main first has prepare fill both servers and alter the target's copy by a known amount,
// then runs the peer through the shell and the project's own code in a forked child. Both leave
// their results in one temporary directory, which is read and removed before the figures are
// printed. A failed run on either side gives exit code 1 and no figures.
constexpr long kRows = 1000000;

const char* const kCreate =
    "CREATE TABLE quarn_bench_cmp.t (id INT PRIMARY KEY, a INT, b BIGINT, c VARCHAR(40), d DECIMAL(12,2), "
    "e DATETIME, f DOUBLE, g CHAR(36), h TEXT, i TINYINT)";
// Each server fills its own copy, so every value must follow from seq alone: MD5(seq) gives both
// the same g, where a random value would make all rows differ. The sequence's name holds the row
// count and has to change together with kRows.
const char* const kFill =
    "INSERT INTO quarn_bench_cmp.t SELECT seq, seq % 1000, seq * 7919, CONCAT('name ', seq), seq / 100, "
    "'2024-01-01' + INTERVAL seq SECOND, seq / 3, MD5(seq), REPEAT('x', seq % 50), seq % 128 "
    "FROM quarn_bench_cmp.seq_1_to_1000000";

void prepare(quarn::MySQLClient& c, bool target) {
    auto n = c.strings(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'quarn_bench_cmp' AND "
        "TABLE_NAME = 't'");
    // Rows are counted only once the table is known to exist, since a COUNT on a missing table is
    // an error. The changed target passes the same test: 1,000,000 - 2,000 + 2,000 rows.
    if (!n.empty() && n[0][0] == "1") n = c.strings("SELECT COUNT(*) FROM quarn_bench_cmp.t");
    if (!n.empty() && n[0][0] == std::to_string(kRows)) return;
    std::printf("data_compare_bench: making %ld rows on the %s (once)\n", kRows,
                target ? "target" : "source");
    c.query("DROP DATABASE IF EXISTS quarn_bench_cmp", 1);
    c.query("CREATE DATABASE quarn_bench_cmp", 1);
    c.query(kCreate, 1);
    c.query(kFill, 1);
    if (!target) return;
    // 1 %: 6,000 rows changed, 2,000 missing, 2,000 extra.
    c.query("UPDATE quarn_bench_cmp.t SET c = 'changed' WHERE id % 1000 IN (1, 2, 3, 4, 5, 6)", 1);
    // The deleted ids end in 007 or 507, outside the changed 001 to 006, so no row counts twice.
    c.query("DELETE FROM quarn_bench_cmp.t WHERE id % 500 = 7", 1);
    // Ids 2000001 to 2002000 lie above the source's highest, 1000000, so they neither collide with
    // a kept row nor match one in the source.
    c.query(
        "INSERT INTO quarn_bench_cmp.t (id, c) SELECT seq + 2000000, 'extra' FROM "
        "quarn_bench_cmp.seq_1_to_2000",
        1);
}

}  // namespace

int main() {
    quarn::bench::Server one, two("QUARN_TEST_MYSQL2");
    if (!one.present() || !two.present() || !std::filesystem::exists("/usr/bin/pt-table-sync")) {
        std::printf(
            "data_compare_bench: skipped (start scripts/services/mariadb.sh and mariadb2.sh; install "
            "percona-toolkit)\n");
        return 0;
    }
    try {
        prepare(*quarn::bench::session(one), false);
        prepare(*quarn::bench::session(two), true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "data_compare_bench: could not prepare: %s\n", e.what());
        return 1;
    }

    char dir[] = "/tmp/quarn-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string from = std::string(dir) + "/source.cnf", to = std::string(dir) + "/target.cnf";
    std::string out = std::string(dir) + "/pt.sql";
    one.writeDefaults(from);
    two.writeDefaults(to);
    quarn::bench::Run peer =
        quarn::bench::shell("pt-table-sync --print --no-check-triggers F=" + from +
                            ",D=quarn_bench_cmp,t=t F=" + to + " > " + out + "; test $? -le 2");
    long peerStatements = 0;
    {
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line)) peerStatements += !line.empty();
    }

    // The child works on its own copy of memory, so its counts come back through a file.
    std::string countFile = std::string(dir) + "/ours.txt";
    quarn::bench::Run ours = quarn::bench::forked([&] {
        try {
            auto a = quarn::bench::session(one);
            auto b = quarn::bench::session(two);
            quarn::TableDataDiff d =
                quarn::DataCompare::diff("t", *a, "quarn_bench_cmp", *b, "quarn_bench_cmp");
            auto statements =
                quarn::DataCompare::syncSQL(d, *a, "quarn_bench_cmp", *b, "quarn_bench_cmp", true, 1000);
            // The temporary stream closes at the end of this statement, which writes the line out;
            // the child leaves through _exit, which flushes no streams.
            std::ofstream(countFile) << d.differenceCount() << " " << statements.size() << "\n";
            if (d.differenceCount() != 10000)
                std::fprintf(stderr, "data_compare_bench: %lld differences, expected 10000\n",
                             static_cast<long long>(d.differenceCount()));
            return d.differenceCount() == 10000;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "data_compare_bench: %s\n", e.what());
            return false;
        }
    });
    long differences = 0, statements = 0;
    {
        std::ifstream f(countFile);
        f >> differences >> statements;
    }
    std::filesystem::remove_all(dir);
    if (!peer.ok || !ours.ok) {
        std::fprintf(stderr, "data_compare_bench: %s failed\n", ours.ok ? "pt-table-sync" : "the comparison");
        return 1;
    }
    std::printf("comparison + sync statements of a %ld-row pair with 1 %% differences:\n", kRows);
    std::printf("  DataCompare::diff + syncSQL: %.2f s, %ld differences in %ld statements, peak %.1f MB\n",
                ours.seconds, differences, statements, ours.peakKiB / 1024.0);
    std::printf("  pt-table-sync --print:       %.2f s, %ld statements, peak %.1f MB\n", peer.seconds,
                peerStatements, peer.peakKiB / 1024.0);
    // Above 1 the peer took longer: 12 s against 4 s prints 3.00.
    std::printf("  ratio time peer/ours: %.2f\n", peer.seconds / ours.seconds);
    return 0;
}
