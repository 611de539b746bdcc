// Reading a 1M-row, 10-column result from the harness's MariaDB: through our driver, through a
// session that keeps 1000 rows (the row limit), and through the `mariadb` command-line client
// (`--batch`, output to /dev/null), as rows per second and their ratio, with the peak memory the
// reading adds. Needs the variables of scripts/services/mariadb.sh; without them it says so and exits 0.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/mysql/mysql_client.h"
#include "data_bench_support.h"
#include "harness_server.h"
#include "mysql_bench_support.h"
#include "platform/mysql/connection.h"

namespace {

using namespace quarn::mysql;

// The sequence table named in prepare()'s INSERT spells out the same number, so the two must
// change together; with different values the row count would never match and the table would be
// rebuilt on every run.
constexpr std::uint64_t kRows = 1'000'000;
const char* kSelect = "SELECT id, a, b, c, d, e, f, g, h, i FROM quarn_bench.read_rows";

using quarn::bench::Server;

// Makes sure read_rows holds exactly kRows rows. A table left by an earlier run is reused when its
// count matches, since filling it is slow; any other count drops and rebuilds it.
void prepare(const Server& s) {
    auto c = s.open();
    c->query("CREATE DATABASE IF NOT EXISTS quarn_bench");
    auto n = c->queryAll(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'quarn_bench' "
        "AND table_name = 'read_rows'");
    // The schema lookup comes first because counting rows of a table that does not exist would be
    // an error; && skips the second query then. Cells arrive as text, hence the comparison with
    // "1" and to_string(kRows).
    if (n.at(0).at(0) == "1" &&
        c->queryAll("SELECT COUNT(*) FROM quarn_bench.read_rows").at(0).at(0) == std::to_string(kRows))
        return;
    c->query("DROP TABLE IF EXISTS quarn_bench.read_rows");
    c->query(
        "CREATE TABLE quarn_bench.read_rows (id INT PRIMARY KEY, a INT, b BIGINT, c VARCHAR(32), "
        "d VARCHAR(64), e DOUBLE, f DATETIME, g DECIMAL(10,2), h CHAR(8), i TEXT)");
    // Every value derives from seq, so each build gives the same data. For seq = 7: a = 7, b =
    // 55433, c = 'name-7', f = 02:30:07, g = 0.07, h = '00000007' and i = seven t's. Every tenth
    // row has NULL in i, so the readers meet nulls too.
    c->query(
        "INSERT INTO quarn_bench.read_rows SELECT seq, seq % 1000, seq * 7919, CONCAT('name-', seq), "
        "MD5(seq), seq / 7, '2025-03-01 02:30:00' + INTERVAL seq SECOND, (seq % 100000) / 100, "
        "LPAD(seq % 100000, 8, '0'), IF(seq % 10 = 0, NULL, REPEAT('t', seq % 20)) FROM "
        "quarn_bench.seq_1_to_1000000");
}

// Peaks of the whole process, which never fall: the session's figure includes whatever the
// driver's reads reached before it. One stays 0 when its benchmark is filtered out.
long peakStartKB = 0, peakDriverKB = 0, peakSessionKB = 0;

// Connects before the loop, so the login is not timed. Rows go through the callback one by one and
// are not kept.
void BM_Driver(benchmark::State& state, const Server* s) {
    auto c = s->open();
    std::uint64_t rows = 0, bytes = 0;
    for (auto _ : state) {
        c->query(kSelect, [&](const Row& r) {
            ++rows;
            // Visits every cell so that each value is really looked at; a NULL adds 0 bytes.
            for (const auto& v : r.values) bytes += v ? v->size() : 0;
        });
    }
    peakDriverKB = quarn::bench::peakKiB();
    benchmark::DoNotOptimize(bytes);
    // kIsRate divides the total by the run's elapsed time: three iterations give 3,000,000 rows
    // over the time of all three.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_Session(benchmark::State& state, const Server* s) {
    auto session = quarn::bench::session(*s);
    std::uint64_t rows = 0;
    for (auto _ : state) {
        quarn::QueryResult r = session->query(kSelect, 1000);
        // A failed check marks the run as an error, and the reporter leaves such runs out, so no
        // ratio is printed from it.
        if (r.rows.size() != 1000 || !r.truncated) state.SkipWithError("the session kept the wrong rows");
        // Counts the whole result, not the 1000 rows kept, so the rate has the same basis as the
        // driver's and the client's.
        rows += kRows;
    }
    peakSessionKB = quarn::bench::peakKiB();
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// Each iteration starts a shell and a new client, so process start and login are part of its time,
// unlike in the two runs above.
void BM_MariaDBClient(benchmark::State& state, const Server* s) {
    // The password goes in a private defaults file, never on the command line.
    char dir[] = "/tmp/quarn-bench.XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string cnf = std::string(dir) + "/client.cnf";
    s->writeDefaults(cnf);
    // The statement sits between single quotes for the shell, so kSelect must not contain one.
    std::string cmd = "mariadb --defaults-extra-file=" + cnf + " --batch -e '" + kSelect + "' > /dev/null";
    quarn::bench::runEachIteration(state, cmd, "the mariadb client failed");
    // Reached after a failed command as well, so the file with the password does not stay behind.
    std::filesystem::remove_all(dir);
    const auto rows = static_cast<double>(kRows * state.iterations());
    state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    // The registered benchmarks hold a pointer to this object, so it must live until they have
    // run.
    Server s;
    if (!quarn::bench::serverPresent(s, "mysql_read_bench")) return 0;
    try {
        prepare(s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mysql_read_bench: could not prepare the table: %s\n", e.what());
        return 1;
    }
    // The names are the keys of the reporter lookups below; a renamed run would read as 0 there
    // and its ratio would vanish.
    quarn::bench::registerFixed("read_1M_rows/driver", 3, BM_Driver, &s);
    quarn::bench::registerFixed("read_1M_rows/session_limit_1000", 3, BM_Session, &s);
    quarn::bench::registerFixed("read_1M_rows/mariadb_client", 3, BM_MariaDBClient, &s);
    // Taken after prepare() and before the first read, as the baseline for the later peaks.
    peakStartKB = quarn::bench::peakKiB();
    benchmark::Initialize(&argc, argv);
    quarn::bench::FiguresReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double driverRate = reporter.counter("read_1M_rows/driver", "rows_per_s");
    const double sessionRate = reporter.counter("read_1M_rows/session_limit_1000", "rows_per_s");
    const double cliRate = reporter.counter("read_1M_rows/mariadb_client", "rows_per_s");
    // A missing or failed run has rate 0, so this also guards the division. A ratio above 1 means
    // the driver is faster.
    if (driverRate > 0 && cliRate > 0)
        std::printf("rows per second: driver %.0f, mariadb client %.0f, ratio driver/client %.2f\n",
                    driverRate, cliRate, driverRate / cliRate);
    if (sessionRate > 0 && cliRate > 0)
        std::printf("rows per second: session (row limit 1000) %.0f, ratio session/client %.2f\n",
                    sessionRate, sessionRate / cliRate);
    std::printf(
        "peak RSS: %ld KiB at start, %ld KiB after the driver's reads, %ld KiB after the session's "
        "(a 1M-row result, about 100 MB of cells, is never held)\n",
        peakStartKB, peakDriverKB, peakSessionKB);
    return 0;
}
