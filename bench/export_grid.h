#pragma once
// The generated grid of the export benchmarks (1M rows × 10 columns by default), row by row so it
// never sits in memory, the same texts as bench/export_peers.py; and the figures both benches print.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "core/data/exporter.h"
#include "core/data/grid_io.h"
#include "platform/files.h"
#include "platform/process.h"

namespace quarn::bench {

inline const std::vector<std::string> kColumns = {"id",   "amount", "name", "email", "city",
                                                  "note", "code",   "flag", "maybe", "day"};

class GeneratedGrid final : public RowSource {
  public:
    explicit GeneratedGrid(std::size_t rows) : rows_(rows), row_(kColumns.size()) {}
    std::size_t count() const override { return rows_; }
    // Refills the same strings in place, so generating a row allocates nothing once warm.
    const GridRow& row(std::size_t i) override {
        static const char* cities[] = {"Z\xC3\xBCrich", "S\xC3\xA3o Paulo", "\xE6\x9D\xB1\xE4\xBA\xAC",
                                       "New York", "Oslo"};
        char buf[64];
        auto put = [&](std::size_t k, std::string_view text) {
            if (!row_[k]) row_[k].emplace();
            row_[k]->assign(text);
        };
        auto number = [&](std::size_t v) {
            return std::string_view(
                buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
        };
        put(0, number(i));
        put(1, std::string_view(buf, static_cast<std::size_t>(
                                         std::snprintf(buf, sizeof buf, "%zu.%02zu", i % 100000, i % 100))));
        put(2, "customer ");
        row_[2]->append(number(i));
        put(3, "user");
        row_[3]->append(number(i));
        row_[3]->append("@example.com");
        put(4, cities[i % 5]);
        put(5, i % 10 == 0 ? "a & b < c" : "plain note");
        put(6, std::string_view(buf,
                                static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%05zu", i % 1000))));
        put(7, number(i % 2));
        if (i % 3 == 0)
            row_[8].reset();
        else
            put(8, "x");
        put(9, std::string_view(buf, static_cast<std::size_t>(
                                         std::snprintf(buf, sizeof buf, "2024-01-%02zu", i % 28 + 1))));
        return row_;
    }

  private:
    std::size_t rows_;
    GridRow row_;
};

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs the Python peer and reads the figures it prints.
inline Figures runPeer(const std::string& mode, std::size_t rows, const std::string& path) {
    std::string out;
    platform::Process::Options o;
    o.program = "/usr/bin/python3";
    o.arguments = {std::string(QUARN_BENCH_SOURCE_DIR) + "/bench/export_peers.py", mode, std::to_string(rows),
                   path};
    o.input = platform::Process::Stdio::null;
    o.onOutput = [&](std::string_view chunk) { out.append(chunk); };
    o.error = platform::Process::Stdio::inherit;
    auto child = platform::Process::spawn(std::move(o));
    if (!child->wait().succeeded()) throw std::runtime_error("the " + mode + " peer failed");
    auto j = nlohmann::json::parse(out);
    return {j["seconds"].get<double>(), j["peak_kib"].get<long>()};
}

template <class F>
double timed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Streams the grid (argv[1] rows, 1M by default) into a file in `format`, runs the Python peer on
// the same texts, and prints both times, both peak resident sizes and the ratios.
inline int runExportBench(int argc, char** argv, ExportFormat format, const char* peerName) {
    const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 1000000;
    const std::string ext(rawValue(format));
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const std::filesystem::path dir = tmpl;

    GeneratedGrid grid(rows);
    const Exporter exporter{kColumns, {}, true, "", "bench", {}, 1};
    const auto ours = dir / ("ours." + ext);
    const double seconds = timed([&] {
        FileSink sink(ours);
        exporter.write(format, sink, grid);
        sink.commit();
    });
    const long peak = peakKiB();
    const auto peerFile = dir / ("peer." + ext);
    const Figures peer = runPeer(ext, rows, peerFile.string());

    auto mib = [](const std::filesystem::path& f) {
        return static_cast<double>(std::filesystem::file_size(f)) / (1 << 20);
    };
    std::printf("%s export, %zu rows x %zu columns\n", ext.c_str(), rows, kColumns.size());
    std::printf("  quarn:  %7.2f s  peak %6.1f MiB  file %7.1f MiB\n", seconds, peak / 1024.0, mib(ours));
    std::printf("  peer (%s):  %7.2f s  peak %6.1f MiB  file %7.1f MiB\n", peerName, peer.seconds,
                peer.peakKiB / 1024.0, mib(peerFile));
    std::printf("  ratio: %.1fx faster, peak %.2fx of the peer's\n", peer.seconds / seconds,
                static_cast<double>(peak) / static_cast<double>(peer.peakKiB));
    if (format == ExportFormat::csv) {
        // The same texts through both writers: the files differ only in the peer's final line break.
        auto a = platform::readFile(ours), b = platform::readFile(peerFile);
        std::printf("  same rows as the peer: %s\n", a && b && *a + "\n" == *b ? "yes" : "NO");
    }
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace quarn::bench
