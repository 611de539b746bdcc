// The MySQL Shell runner's output handling: 50 MB of output with 1 MB lines and progress redraws,
// fed in pipe-sized chunks. Prints the throughput, the ratio against the least work possible (cutting
// lines with memchr and nothing else) and how far the peak resident size grew.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "core/backup/shell_run.h"

namespace {

// Each pass adds a line of exactly 1 MiB with its newline, 4,000 redraws of 89 bytes that start
// with a carriage return and hold no newline, and a 20-byte ending: 1,404,596 bytes. The loop
// stops after 38 passes, at about 53.4 million bytes.
std::vector<std::string> chunks() {
    const std::string big(1024 * 1024 - 1, 'x');
    const std::string progress =
        "\r4 thds dumping - 45% (1.23M rows / ~2.50M rows), 123.45K rows/s, 12.34 MB/s uncompressed";
    std::string all;
    while (all.size() < (50u << 20)) {
        all += big + "\n";
        for (int i = 0; i < 4000; ++i) all += progress;
        all += "\nWriting DDL - done\n";
    }
    std::vector<std::string> out;
    // The cuts ignore line ends, so lines and redraws straddle chunks; the last chunk holds
    // whatever is left.
    for (std::size_t i = 0; i < all.size(); i += 65536) out.push_back(all.substr(i, 65536));
    return out;
}

std::size_t memchrLines(const std::vector<std::string>& input) {
    std::size_t lines = 0;
    for (const auto& c : input) {
        const char* p = c.data();
        const char* end = p + c.size();
        while (p < end) {
            const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            // The start of a line whose newline sits in a later chunk is passed over here and
            // counted there, so a line spanning chunks counts once.
            if (!hit) break;
            ++lines;
            p = static_cast<const char*>(hit) + 1;
        }
    }
    return lines;
}

void BM_ShellOutput(benchmark::State& state) {
    const auto input = chunks();
    std::size_t bytes = 0;
    for (const auto& c : input) bytes += c.size();
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const auto peerStart = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(memchrLines(input));
    const double peerSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();

    // Read after the input is built and the peer has run, so only growth beyond their peak shows
    // up.
    const long before = quarn::bench::peakKiB();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A new collector for each pass carries nothing over; building it and the final flush are
        // inside the timed span.
        quarn::LineCollector collector(devNull,
                                       [](const quarn::ShellProgress& p) { benchmark::DoNotOptimize(p); });
        for (const auto& c : input) collector.feed(c);
        collector.flush();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ::close(devNull);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    // Mean time of a pass over the time of the single peer pass; the floor of 1e-9 s keeps a zero
    // reading from becoming the divisor.
    state.counters["ratio_vs_memchr_split"] = seconds / state.iterations() / std::max(peerSeconds, 1e-9);
    state.counters["peak_rss_growth_MB"] = static_cast<double>(quarn::bench::peakKiB() - before) / 1024.0;
}
BENCHMARK(BM_ShellOutput)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
