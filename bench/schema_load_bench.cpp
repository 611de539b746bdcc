// Loading a schema of 2,000 tables × 30 columns from the harness's MariaDB: the catalog (schema list
// and three statements) plus every table design (four statements), against `mariadb-dump --no-data`
// of the same schema (output to /dev/null), in alternating rounds; prints the median times and their
// ratio. The schema is made once and kept (quarn_bench_schema). Needs the variables of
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
#include "core/schema/schema_catalog.h"
#include "core/schema/table_design.h"
#include "data_bench_support.h"
#include "harness_server.h"
#include "mysql_bench_support.h"

namespace {

constexpr int kTables = 2000;
constexpr int kColumns = 30;
constexpr int kRounds = 5;
const char* const kSchema = "quarn_bench_schema";

std::string tableName(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "t%04d", i);
    return buf;
}

// 30 columns of mixed kinds, a primary key, a secondary index, and a key to the table before.
std::string createTable(int i) {
    static const char* const types[] = {
        "int(11)", "bigint(20) unsigned", "varchar(64)", "decimal(10,2)", "datetime",
        "text",    "tinyint(1)",          "char(36)",    "double",        "date"};
    std::string sql = "CREATE TABLE " + std::string(kSchema) + "." + tableName(i) +
                      " (id int(11) NOT NULL AUTO_INCREMENT, parent_id int(11)";
    for (int c = 2; c < kColumns; ++c) {
        sql += ", c" + std::to_string(c) + " " + types[c % 10];
        if (c % 10 == 2) sql += " NOT NULL DEFAULT 'x'";
        if (c % 10 == 3) sql += " DEFAULT 0.00";
        if (c % 10 == 4) sql += " DEFAULT current_timestamp()";
    }
    sql += ", PRIMARY KEY (id), KEY ix_c2 (c2, c3)";
    if (i > 0)
        sql += ", CONSTRAINT fk_" + tableName(i) + " FOREIGN KEY (parent_id) REFERENCES " + tableName(i - 1) +
               " (id)";
    return sql + ") COMMENT 'bench'";
}

void prepare(quarn::MySQLClient& c) {
    auto n = c.strings("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                       std::string(kSchema) + "'");
    if (!n.empty() && n[0][0] == std::to_string(kTables)) return;
    std::printf("schema_load_bench: making %d tables of %d columns (once)\n", kTables, kColumns);
    c.query("DROP DATABASE IF EXISTS " + std::string(kSchema), 1);
    c.query("CREATE DATABASE " + std::string(kSchema), 1);
    for (int i = 0; i < kTables; ++i) c.query(createTable(i), 1);
}

using quarn::bench::median;
using quarn::bench::seconds;

}  // namespace

int main() {
    const quarn::bench::Server server;
    if (!quarn::bench::serverPresent(server, "schema_load_bench")) return 0;
    std::shared_ptr<quarn::MySQLClient> client;
    try {
        client = quarn::bench::session(server);
        prepare(*client);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "schema_load_bench: could not prepare the schema: %s\n", e.what());
        return 1;
    }

    // The password goes in a private defaults file, never on the command line.
    char dir[] = "/tmp/quarn-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string cnf = std::string(dir) + "/client.cnf";
    server.writeDefaults(cnf);
    std::string dump = "mariadb-dump --defaults-extra-file=" + cnf + " --no-data --skip-triggers " + kSchema +
                       " > /dev/null";

    std::vector<double> ours, peer;
    std::size_t designs = 0, columns = 0;
    for (int round = 0; round <= kRounds; ++round) {  // round 0 warms both up
        auto start = std::chrono::steady_clock::now();
        quarn::SchemaCatalog catalog = quarn::SchemaCatalog::load(*client, kSchema);
        auto all = quarn::TableDesign::loadAll(*client, kSchema);
        double t = seconds(start);
        designs = all.size();
        columns = 0;
        for (auto& table : catalog.tablesIn()) columns += table.columns.size();
        if (round > 0) ours.push_back(t);

        start = std::chrono::steady_clock::now();
        if (std::system(dump.c_str()) != 0) {
            std::fprintf(stderr, "schema_load_bench: mariadb-dump failed\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        if (round > 0) peer.push_back(seconds(start));
    }
    std::filesystem::remove_all(dir);
    if (designs != kTables || columns != static_cast<std::size_t>(kTables * kColumns)) {
        std::fprintf(stderr,
                     "schema_load_bench: loaded %zu designs and %zu catalog columns, expected %d and %d\n",
                     designs, columns, kTables, kTables * kColumns);
        return 1;
    }
    double a = median(ours), b = median(peer);
    std::printf("schema of %d tables x %d columns, median of %d rounds:\n", kTables, kColumns, kRounds);
    std::printf(
        "  catalog + designs: %.3f s\n  mariadb-dump --no-data: %.3f s\n  ratio ours/mariadb-dump: %.2f\n", a,
        b, a / b);
    return 0;
}
