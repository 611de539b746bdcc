// complete() p50/p99 per context on three catalogs (50 tables; 2,000 tables of 30 columns; 20,000
// tables sharing tenant_id) for a short text and at the end and middle of a 1 MB script, the
// engine's set-up time and the memory it keeps, and the
// same table and column requests against @codemirror/lang-sql's schema completion (a black-box
// peer run by bench/peers/lang_sql_completion.mjs; `npm install` in bench/peers first).
// QUARN_BENCH_ITERATIONS sets the samples per request (default 200); QUARN_BENCH_PEER=0 skips the peer;
// QUARN_BENCH_CATALOG names the one catalog to run. Peer columns: "req x" is the peer's p50 request over
// ours; "total x" is its set-up (building the completion source from the schema), the parse of the
// document and its first request, over our catalog copy and p50 request. The peer neither ranks nor
// joins nor offers enumeration values.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/sql/sql_lexer.h"
#include "core/workspace/completion_engine.h"

namespace {

using namespace quarn;

ColumnInfo col(std::string name, std::string type, std::string key = "", std::string extra = "") {
    return ColumnInfo{std::move(name), std::move(type),  true, std::move(key),
                      std::nullopt,    std::move(extra), ""};
}

std::string numbered(const char* prefix, int i, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%0*d", prefix, width, i);
    return buf;
}

struct Named {
    std::string name;
    SchemaCatalog catalog;
    std::string ref;     // a table the requests reference
    std::string schema;  // the current schema
};

// 50 tables of 8 columns, each with a key to the one before.
Named small() {
    Named n{"50 tables", {}, "t01", "app"};
    n.catalog.currentSchema = "app";
    n.catalog.schemas = {"app", "information_schema", "mysql"};
    auto& list = n.catalog.tables["app"];
    for (int i = 0; i < 50; ++i) {
        TableInfo t{"app", numbered("t", i, 2), false, 1000 * i, std::nullopt, {}, {}};
        t.columns = {col("id", "int", "PRI", "auto_increment"),
                     col("name", "varchar(100)"),
                     col(numbered("t", std::max(0, i - 1), 2) + "_id", "int"),
                     col("created_at", "datetime"),
                     col("status", "enum('new','paid','shipped')"),
                     col("amount", "decimal(10,2)"),
                     col("note", "text"),
                     col("code", "char(4)")};
        if (i > 0)
            t.foreignKeys = {ForeignKey{
                "fk" + std::to_string(i), {t.columns[2].name}, "app", numbered("t", i - 1, 2), {"id"}}};
        list.push_back(std::move(t));
    }
    return n;
}

// 2,000 tables of 30 columns.
Named medium() {
    Named n{"2000 x 30", {}, "t0001", "app"};
    n.catalog.currentSchema = "app";
    n.catalog.schemas = {"app"};
    auto& list = n.catalog.tables["app"];
    for (int i = 0; i < 2000; ++i) {
        TableInfo t{"app", numbered("t", i, 4), false, 100 * i, std::nullopt, {}, {}};
        t.columns = {col("id", "int", "PRI", "auto_increment"), col("name", "varchar(100)"),
                     col("created_at", "datetime")};
        for (int c = 0; c < 27; ++c)
            t.columns.push_back(col(numbered("c", c, 2) + "_" + std::to_string(i % 7), "int"));
        if (i > 0)
            t.foreignKeys = {
                ForeignKey{"fk", {"c00_" + std::to_string(i % 7)}, "app", numbered("t", i - 1, 4), {"id"}}};
        list.push_back(std::move(t));
    }
    return n;
}

// A multi-tenant server: `tenants` and 20,000 tables that all hold tenant_id, half of them with a key
// to tenants, so every table joins tenants and every other; names from a few words, as such schemas
// name their tables.
Named large() {
    Named n{"20000 tables", {}, "tenants", "saas"};
    n.catalog.currentSchema = "saas";
    n.catalog.schemas = {"information_schema", "mysql", "performance_schema", "saas", "sys"};
    auto& list = n.catalog.tables["saas"];
    const char* areas[] = {"account", "audit",   "billing", "customer", "event",   "invoice",
                           "order",   "payment", "product", "report",   "session", "user"};
    const char* things[] = {"items", "logs", "notes", "settings", "events", "tags", "links", "stats"};
    for (int i = 0; i < 20000; ++i) {
        const std::string name =
            std::string(areas[i % 12]) + "_" + things[i / 12 % 8] + "_" + std::to_string(i);
        TableInfo t{"saas", name, false, 37 * i, std::nullopt, {}, {}};
        t.columns = {col("id", "bigint", "PRI", "auto_increment"), col("tenant_id", "bigint"),
                     col("name", "varchar(100)"), col("value", "int"), col("created_at", "datetime")};
        if (i % 2 == 0) t.foreignKeys = {ForeignKey{"fk_tenant", {"tenant_id"}, "saas", "tenants", {"id"}}};
        list.push_back(std::move(t));
    }
    list.push_back(TableInfo{"saas",
                             "tenants",
                             false,
                             500,
                             std::nullopt,
                             {col("id", "bigint", "PRI", "auto_increment"), col("name", "varchar(100)")},
                             {}});
    std::sort(list.begin(), list.end(),
              [](const TableInfo& a, const TableInfo& b) { return a.name < b.name; });
    return n;
}

// A 1 MB editor script of ordinary statements, each ending in ";\n".
std::string script(std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        out += "SELECT a.id, a.name, COUNT(*) AS n FROM t" + std::to_string(i % 50) + " a JOIN t" +
               std::to_string((i + 1) % 50) +
               " b ON b.id = a.id WHERE a.status = 'paid' AND a.note <> 'it''s -- not a comment' GROUP BY "
               "a.id, a.name;\n";
        out += "INSERT INTO t" + std::to_string(i % 50) +
               " (name, code) VALUES ('caf\u00e9 \U0001F600', 'x');\n";
        out += "-- a comment line\nUPDATE t1 SET amount = amount + 1 WHERE id = " + std::to_string(i) + ";\n";
    }
    return out;
}

struct Request {
    std::string context;
    std::string text;
    bool peer = false;  // one of the table and column requests the peer answers too
};

std::vector<Request> requests(const Named& named) {
    const std::string& ref = named.ref;
    return {
        {"statementStart", "", false},
        {"table", "SELECT * FROM ", true},
        {"table typed", "SELECT * FROM t1", false},
        {"join", "SELECT * FROM " + ref + " JOIN ", false},
        {"join aliased", "SELECT * FROM " + ref + " a JOIN ", false},
        {"afterTable", "SELECT * FROM " + ref + " ", false},
        {"schema.", "SELECT * FROM " + named.schema + ".", false},
        {"schema.typed", "SELECT * FROM " + named.schema + ".ord", false},
        {"column", "SELECT * FROM " + ref + " WHERE " + ref + ".", true},
        {"column where", "SELECT * FROM " + ref + " a WHERE ", false},
        {"column no table", "SELECT ", false},
        {"column typed", "SELECT * FROM " + ref + " a WHERE a.na", false},
        {"general", "CALL x ", false},
    };
}

struct Figures {
    double p50 = 0, p99 = 0;
};

// Processor time of this thread, in ms: the machine is shared, so waiting for a core is left out.
double cpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Figures time(const CompletionEngine& engine, const std::string& text, std::int64_t cursor, int iterations) {
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(iterations));
    std::size_t sink = 0;
    for (int i = 0; i < iterations; ++i) {
        const double t = cpuMs();
        sink += engine.complete(text, cursor).items.size();
        ms.push_back(cpuMs() - t);
    }
    std::sort(ms.begin(), ms.end());
    if (sink == SIZE_MAX) std::puts("");
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

struct Placed {
    std::string where;
    std::string text;
    std::int64_t cursor;
};

std::vector<Placed> placements(const std::string& request, const std::string& big) {
    std::vector<Placed> out;
    out.push_back({"alone", request, SQLLexer::utf16Length(request)});
    const std::string end = big + request;
    out.push_back({"1 MB end", end, SQLLexer::utf16Length(end)});
    std::size_t mid = big.find(";\n", big.size() / 2) + 2;
    const std::string middle = big.substr(0, mid) + request + ";\n" + big.substr(mid);
    out.push_back({"1 MB middle", middle, SQLLexer::utf16Length(big.substr(0, mid) + request)});
    return out;
}

}  // namespace

int main() {
    const char* it = std::getenv("QUARN_BENCH_ITERATIONS");
    const int iterations = it ? std::max(10, std::atoi(it)) : 200;
    const char* peerEnv = std::getenv("QUARN_BENCH_PEER");
    const bool withPeer = !(peerEnv && std::string(peerEnv) == "0");
    const std::string big = script(1 << 20);

    nlohmann::json job{{"iterations", std::max(20, iterations / 4)},
                       {"catalogs", nlohmann::json::object()},
                       {"requests", nlohmann::json::array()}};
    struct Ours {
        std::string catalog, context, where;
        Figures figures;
        double setup;
        std::size_t items;
    };
    std::vector<Ours> ours;

    std::printf(
        "complete() in ms of processor time, %d samples per request alone, a quarter of them in the script "
        "(goal: p99 < 10)\n",
        iterations);
    std::printf("%-16s %-16s %-12s %9s %9s %7s\n", "catalog", "context", "where", "p50", "p99", "items");
    const char* only = std::getenv("QUARN_BENCH_CATALOG");  // one catalog by name, for profiling
    for (Named named : {small(), medium(), large()}) {
        if (only && named.name != only) continue;
        // The engine's set-up (its look-ups made from the catalog), apart from copying the catalog.
        SchemaCatalog copy = named.catalog;
        const std::size_t heap = ::mallinfo2().uordblks;
        const double t = cpuMs();
        const CompletionEngine engine(std::move(copy));
        const double setup = cpuMs() - t;
        const double setupMB = static_cast<double>(::mallinfo2().uordblks - heap) / (1 << 20);
        std::printf("%-16s set-up %.1f ms, %.1f MB kept\n", named.name.c_str(), setup, setupMB);
        nlohmann::json schema = nlohmann::json::object();
        for (const auto& table : named.catalog.tablesIn()) {
            auto& columns = schema[table.name] = nlohmann::json::array();
            for (const auto& c : table.columns) columns.push_back(c.name);
        }
        job["catalogs"][named.name] = std::move(schema);
        for (const auto& r : requests(named)) {
            for (const auto& p : placements(r.text, big)) {
                const Figures f = time(engine, p.text, p.cursor,
                                       p.where == "alone" ? iterations : std::max(20, iterations / 4));
                const auto n = engine.complete(p.text, p.cursor).items.size();
                std::printf("%-16s %-16s %-12s %9.3f %9.3f %7zu\n", named.name.c_str(), r.context.c_str(),
                            p.where.c_str(), f.p50, f.p99, n);
                ours.push_back({named.name, r.context, p.where, f, setup, n});
                if (r.peer)
                    job["requests"].push_back({{"catalog", named.name},
                                               {"context", r.context},
                                               {"where", p.where},
                                               {"text", p.text},
                                               {"cursor", p.cursor}});
            }
        }
    }

    if (!withPeer) return 0;
    const std::filesystem::path peers = std::filesystem::path(QUARN_BENCH_SOURCE_DIR) / "bench/peers";
    if (!std::filesystem::exists(peers / "node_modules/@codemirror/lang-sql")) {
        std::printf("peer: @codemirror/lang-sql is not installed (npm install in %s)\n", peers.c_str());
        return 0;
    }
    const auto jobPath =
        std::filesystem::temp_directory_path() / ("completion-bench-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(jobPath);
        out << job.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const std::string command =
        "node " + (peers / "lang_sql_completion.mjs").string() + " " + jobPath.string();
    std::printf(
        "\npeer: @codemirror/lang-sql schemaCompletionSource (node), set-up + request vs complete()\n");
    std::printf("%-16s %-10s %-12s %9s %9s %9s %9s %6s %9s %6s %8s %8s\n", "catalog", "context", "where",
                "setup", "parse", "first", "p50", "opts", "ours p50", "items", "req x", "total x");
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 0;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        for (const auto& o : ours)
            if (o.catalog == j["catalog"] && o.context == j["context"] && o.where == j["where"]) {
                const double setup = j["setup"].get<double>(), parse = j["parse"].get<double>(),
                             first = j["first"].get<double>(), p50 = j["p50"].get<double>();
                // Ratios: the peer's per-request time, and its set-up + parse + first request, over ours.
                std::printf("%-16s %-10s %-12s %9.3f %9.3f %9.3f %9.3f %6d %9.3f %6zu %8.2f %8.1f\n",
                            o.catalog.c_str(), o.context.c_str(), o.where.c_str(), setup, parse, first, p50,
                            j["options"].get<int>(), o.figures.p50, o.items, p50 / o.figures.p50,
                            (setup + parse + first) / (o.setup + o.figures.p50));
            }
    }
    ::pclose(p);
    std::filesystem::remove(jobPath);
    return 0;
}
