// The query history at its full size: 2,000 entries with statements of 0.2 to 20 KB. Times
// record() (read-merge-write under the lock, masking, de-duplication, trimming) and load(), and the
// file size, against the plain floor measured in the same run: JSONFile's whole-list save and a
// bare read and JSON parse of the same file. The ratios print as counters.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/workspace/query_history.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using quarn::QueryHistoryEntry;

// Builds the 2,000 entries once and saves them under a temporary folder named after the process
// id, so parallel runs do not collide.
struct Fixture {
    fs::path root;
    std::vector<QueryHistoryEntry> list;
    std::size_t fileBytes = 0;

    Fixture() {
        root = fs::temp_directory_path() / ("quarn-history-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        // Must come before any QueryHistory call, so that the benchmark works on its own folder
        // and not on the user's history.
        quarn::QuarnPaths::setRoot(root / "Quarn");
        // The fixed seed repeats the same sizes and words from run to run, which keeps timings
        // comparable; only the UUIDs differ.
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::size_t> size(200, 20 * 1024);
        const auto connection = quarn::UUID::random();
        const auto t0 = *quarn::parseISO8601("2025-03-01T02:30:00Z");
        static const char* words[] = {"SELECT",
                                      "o.id,",
                                      "c.name",
                                      "FROM",
                                      "orders o",
                                      "JOIN customers c",
                                      "ON c.id = o.customer_id",
                                      "WHERE",
                                      "o.note = 'café ☕'",
                                      "AND",
                                      "1 = 1",
                                      "\n  ",
                                      "-- comment"};
        // Entries run from newest to oldest, one second apart. The number at the start of each
        // statement makes all 2,000 texts distinct, so de-duplication cannot shrink the list.
        for (int i = 0; i < 2000; ++i) {
            std::string sql = "SELECT " + std::to_string(i);
            const std::size_t want = size(rng);
            // Appends whole words until the wanted byte size is reached, so a text may overshoot
            // by less than one word and its space: a target of 200 ends between 200 and 223 bytes.
            while (sql.size() < want) {
                sql += ' ';
                sql += words[rng() % std::size(words)];
            }
            list.push_back({quarn::UUID::random(), std::move(sql), connection, "prod", "shop",
                            t0 - std::chrono::seconds(i), 12, 3, std::nullopt,
                            i % 100 == 0 ? std::optional<std::string>("fav") : std::nullopt});
        }
        quarn::QueryHistory::save(list);
        fileBytes = fs::file_size(file());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path file() const { return root / "Quarn" / "query-history.json"; }
};

// Built on first use by whichever benchmark runs first, before its timed part, and shared by the
// rest. Its destructor removes the folder at program exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Seconds per iteration left by the two floor benchmarks for the ratios of BM_Record and BM_Load.
// They stay 0 when a filter skips the floor, and the ratio counter is then omitted.
double floorSaveSeconds = 0, floorLoadSeconds = 0;

// Returns 0 for a run without iterations instead of dividing by zero.
double secondsPerIteration(const benchmark::State& state, double total) {
    return state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
}

// Writes the whole list with no merging or masking. The benchmarks here keep their own clock
// beside the library's, because the ratios need the mean inside the function.
void BM_FloorSave(benchmark::State& state) {
    auto& f = fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        quarn::QueryHistory::store().save(f.list);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    floorSaveSeconds = secondsPerIteration(state, total);
    state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
}

// Each record() gets the list returned by the one before, as successive statements in a running
// program would.
void BM_Record(benchmark::State& state) {
    auto& f = fixture();
    auto list = f.list;
    int n = 0;
    double total = 0;
    for (auto _ : state) {
        // Copying the entry stays outside the timed part. Ten iterations rerun entries 0 to 9,
        // whose texts the history already holds.
        auto e = f.list[static_cast<std::size_t>(n++ % 50)];  // reruns keep the size at its limit
        // Makes the rerun newer than every entry of the fixture: entry 9 moves from t0 - 9 s to t0
        // + 3591 s.
        e.ranAt += std::chrono::hours(1);
        auto start = std::chrono::steady_clock::now();
        list = quarn::QueryHistory::record(e, list);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(list.data());
    }
    const double mine = secondsPerIteration(state, total);
    state.counters["entries"] = static_cast<double>(list.size());
    state.counters["file_MB"] = static_cast<double>(fs::file_size(f.file())) / 1e6;
    // Mean time over mean time: 30 ms against a plain save of 20 ms gives 1.5.
    if (floorSaveSeconds > 0) state.counters["ratio_vs_plain_save"] = mine / floorSaveSeconds;
}

// Times the read and the JSON parse together but builds no entries, so the ratio in BM_Load shows
// what load() costs beyond them.
void BM_FloorLoad(benchmark::State& state) {
    auto& f = fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto j = nlohmann::json::parse(*quarn::platform::readFile(f.file()));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(j.size());
    }
    floorLoadSeconds = secondsPerIteration(state, total);
}

void BM_Load(benchmark::State& state) {
    auto& f = fixture();
    double total = 0;
    std::size_t loaded = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto list = quarn::QueryHistory::load();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Kept for the counter after the loop, since the list itself ends with each iteration.
        loaded = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["entries"] = static_cast<double>(loaded);
    state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
    if (floorLoadSeconds > 0)
        state.counters["ratio_vs_parse"] = secondsPerIteration(state, total) / floorLoadSeconds;
}

// Benchmarks run in the order they are registered, so each floor must stand before the one that
// divides by it.
BENCHMARK(BM_FloorSave)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FloorLoad)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
