// One 20 MiB statement sent to the harness's MariaDB through a session (read-only judgement, secret
// masking, the log's cut, the journal line) and through the `mariadb` command-line client reading
// the same statement from a file, as seconds per statement and their ratio. Two shapes: a lookup
// by a long list of password hashes (millions of tokens, PASSWORD in the text; the table is empty,
// so the server's own work is reading the statement), and a SELECT of one long literal that mentions
// a password. Needs the variables of scripts/services/mariadb.sh;
// without them it says so and exits 0.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/mysql/mysql_client.h"
#include "core/sql/query_log.h"
#include "data_bench_support.h"
#include "harness_server.h"
#include "mysql_bench_support.h"

namespace {

constexpr std::size_t kBytes = 20u << 20;

using quarn::bench::Server;

struct Shape {
    std::string name;
    std::string sql;
    std::string file;  // the statement for the command-line client
};

std::string inList() {
    std::string sql = "SELECT name FROM quarn_bench.long_rows WHERE password IN (";
    for (std::size_t k = 0; sql.size() < kBytes; ++k) {
        if (k) sql += ", ";
        sql += "'*" + std::to_string(k * 7919) + "A4F2E'";
    }
    return sql + ")";
}

std::string longLiteral() {
    std::string sql = "SELECT LENGTH('";
    const std::string line = "the password column of every row is masked, 0123456789 abcdefghij; ";
    while (sql.size() < kBytes) sql += line;
    return sql + "') AS n";
}

void BM_Session(benchmark::State& state, const Server* s, const Shape* shape) {
    auto session = quarn::bench::session(*s);
    for (auto _ : state) {
        try {
            session->query(shape->sql, 10);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

void BM_MariaDBClient(benchmark::State& state, const Server* s, const Shape* shape, const std::string* cnf) {
    const std::string cmd =
        "mariadb --defaults-extra-file=" + *cnf + " --batch quarn_bench < " + shape->file + " > /dev/null";
    quarn::bench::runEachIteration(state, cmd, "the mariadb client failed");
}

}  // namespace

int main(int argc, char** argv) {
    Server s;
    if (!quarn::bench::serverPresent(s, "mysql_long_statement_bench")) return 0;
    char dir[] = "/tmp/quarn-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    // The session's journal goes to a folder of the run's own.
    ::setenv("QUARN_HOME", dir, 1);
    const std::string cnf = std::string(dir) + "/client.cnf";
    s.writeDefaults(cnf, "protocol=TCP\nskip-ssl\nmax-allowed-packet=64M\n");
    try {
        auto c = s.open();
        c->query("CREATE DATABASE IF NOT EXISTS quarn_bench");
        c->query(
            "CREATE TABLE IF NOT EXISTS quarn_bench.long_rows (name VARCHAR(32), password VARCHAR(32)) "
            "ENGINE=InnoDB");
        auto packet = c->queryAll("SELECT @@GLOBAL.max_allowed_packet");
        if (std::stoll(packet.at(0).at(0).value_or("0")) < (64 << 20))
            c->query("SET GLOBAL max_allowed_packet = 67108864");  // later sessions take 64 MiB statements
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mysql_long_statement_bench: could not prepare: %s\n", e.what());
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::vector<Shape> shapes{{"in_list", inList(), ""}, {"long_literal", longLiteral(), ""}};
    for (auto& shape : shapes) {
        shape.file = std::string(dir) + "/" + shape.name + ".sql";
        std::ofstream(shape.file, std::ios::binary) << shape.sql << ";\n";
        quarn::bench::registerFixed("20MiB_" + shape.name + "/session", 5, BM_Session, &s, &shape);
        quarn::bench::registerFixed("20MiB_" + shape.name + "/mariadb_client", 5, BM_MariaDBClient, &s,
                                    &shape, &cnf);
    }
    benchmark::Initialize(&argc, argv);
    quarn::bench::FiguresReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& shape : shapes) {
        const std::string base = "20MiB_" + shape.name;
        const auto session = reporter.of(base + "/session");
        const double client = reporter.of(base + "/mariadb_client").seconds;
        // The session's own work runs on the calling thread; the server's and the client's elsewhere.
        if (session.seconds > 0 && client > 0)
            std::printf(
                "%s (%zu bytes): session %.3f s (of it %.3f s on the caller's thread), mariadb client %.3f "
                "s, "
                "ratio session/client %.2f\n",
                shape.name.c_str(), shape.sql.size(), session.seconds, session.cpuSeconds, client,
                session.seconds / client);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
