// Comparing two schemas of 2,000 tables × 20 columns on the harness's MariaDB: both snapshots read,
// compared and the script written, against the peer `mariadb-dump --no-data` of both schemas
// followed by `diff` of the two dumps, in alternating rounds; prints the median times, their ratio
// and the process's peak memory. The second schema differs from the first in every seventh table's
// column type, every eleventh table's extra column and index, 40 tables missing and 40 of its own.
// The schemas are made once and kept (quarn_cmp_a, quarn_cmp_b). Needs the variables of
// scripts/services/mariadb.sh; without them it says so and exits 0.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/mysql/mysql_client.h"
#include "core/schema/schema_compare.h"
#include "core/schema/schema_snapshot.h"
#include "core/sql/sql.h"
#include "data_bench_support.h"
#include "harness_server.h"
#include "mysql_bench_support.h"

namespace {

constexpr int kTables = 2000;
constexpr int kRounds = 3;
const char* const kA = "quarn_cmp_a";
const char* const kB = "quarn_cmp_b";

std::string table(const char* schema, int i, bool variant) {
    static const char* const types[] = {"int", "varchar(80)", "decimal(12,2)", "datetime", "text"};
    std::string name = "tab_" + std::to_string(i);
    std::string sql = "CREATE TABLE " + quarn::SQL::qualified(schema, name) +
                      " (id int NOT NULL AUTO_INCREMENT, parent_id int";
    for (int c = 2; c < 20; ++c) {
        std::string type = types[c % 5];
        if (variant && i % 7 == 0 && c == 2) type = "decimal(14,2)";
        sql += ", c" + std::to_string(c) + " " + type + (c % 5 == 1 ? " NOT NULL DEFAULT ''" : "");
    }
    if (variant && i % 11 == 0) sql += ", extra_col int DEFAULT 7, KEY ix_extra (extra_col)";
    sql += ", PRIMARY KEY (id), KEY ix_c4 (c4(20))";
    if (i > 0 && i % 5 != 0)
        sql += ", CONSTRAINT fk_" + name + " FOREIGN KEY (parent_id) REFERENCES tab_" +
               std::to_string(i - 1) + " (id)";
    return sql + ")";
}

void prepare(quarn::MySQLClient& c) {
    for (const char* schema : {kA, kB}) {
        auto n = c.strings("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                           quarn::SQL::literal(schema));
        if (!n.empty() && n[0][0] == std::to_string(kTables)) continue;
        bool variant = schema == kB;
        std::printf("schema_compare_bench: making %s (once)\n", schema);
        c.query("DROP DATABASE IF EXISTS " + quarn::SQL::ident(schema), 1);
        c.query("CREATE DATABASE " + quarn::SQL::ident(schema), 1);
        c.query("SET FOREIGN_KEY_CHECKS = 0", 1);
        for (int i = 0; i < kTables + 40; ++i) {
            if (!variant && i >= kTables) break;
            if (variant && i >= 100 && i < 140) continue;  // 40 missing, 40 of its own past the end
            c.query(table(schema, i, variant), 1);
        }
        c.query("SET FOREIGN_KEY_CHECKS = 1", 1);
    }
}

using quarn::bench::median;
using quarn::bench::peakKiB;
using quarn::bench::seconds;

}  // namespace

int main() {
    const quarn::bench::Server server;
    if (!quarn::bench::serverPresent(server, "schema_compare_bench")) return 0;
    std::shared_ptr<quarn::MySQLClient> client;
    try {
        client = quarn::bench::session(server);
        prepare(*client);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "schema_compare_bench: could not prepare the schemas: %s\n", e.what());
        return 1;
    }

    // The password goes in a private defaults file, never on the command line.
    char dir[] = "/tmp/quarn-cmp-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string folder = dir, cnf = folder + "/client.cnf";
    server.writeDefaults(cnf);
    std::string dump =
        "mariadb-dump --defaults-extra-file=" + cnf + " --no-data --skip-triggers --skip-dump-date ";
    std::string peerCommand = dump + kA + " > " + folder + "/a.sql && " + dump + kB + " > " + folder +
                              "/b.sql && diff " + folder + "/a.sql " + folder +
                              "/b.sql > /dev/null; [ $? -le 1 ]";

    std::vector<double> ours, peer, diffOnly;
    std::size_t changes = 0, statements = 0;
    long before = peakKiB();
    for (int round = 0; round <= kRounds; ++round) {  // round 0 warms both up
        auto start = std::chrono::steady_clock::now();
        quarn::SchemaSnapshot a = quarn::SchemaSnapshot::load(*client, kA);
        quarn::SchemaSnapshot b = quarn::SchemaSnapshot::load(*client, kB);
        auto compared = std::chrono::steady_clock::now();
        auto list = quarn::SchemaCompare::diff(a, b);
        auto script = quarn::SchemaCompare::script(list, kB);
        double t = seconds(start);
        changes = list.size();
        statements = script.size();
        if (round > 0) {
            ours.push_back(t);
            diffOnly.push_back(seconds(compared));
        }
        start = std::chrono::steady_clock::now();
        if (std::system(peerCommand.c_str()) != 0) {
            std::fprintf(stderr, "schema_compare_bench: mariadb-dump or diff failed\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
        if (round > 0) peer.push_back(seconds(start));
    }
    std::filesystem::remove_all(folder);
    if (changes < 400) {
        std::fprintf(stderr, "schema_compare_bench: only %zu changes, expected several hundred\n", changes);
        return 1;
    }
    double a = median(ours), b = median(peer);
    std::printf("two schemas of %d tables x 20 columns, median of %d rounds:\n", kTables, kRounds);
    std::printf("  %zu changes, %zu script statements\n", changes, statements);
    std::printf("  snapshots + comparison + script: %.3f s (comparison and script alone: %.3f s)\n", a,
                median(diffOnly));
    std::printf("  mariadb-dump --no-data of both + diff: %.3f s\n  ratio ours/peer: %.2f\n", b, a / b);
    std::printf("  peak memory: %ld KiB (%ld KiB before the rounds)\n", peakKiB(), before);
    return 0;
}
