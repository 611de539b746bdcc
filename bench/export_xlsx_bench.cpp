// XLSX export of a generated grid (1M rows × 10 columns unless a row count is given) streamed
// into a file, against openpyxl write-only on the same texts in the same run. Prints both times, both
// peak resident sizes and the ratios (goal: at least 5x faster, peak under 64 MiB).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/data/exporter.h"
#include "export_grid.h"

int main(int argc, char** argv) {
    using namespace quarn;
    const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 1000000;
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const std::filesystem::path dir = tmpl;

    bench::GeneratedGrid grid(rows);
    const Exporter exporter{bench::kColumns, {}, true, "", "bench", {}, 1};
    const auto ours = dir / "ours.xlsx";
    const double seconds = bench::timed([&] {
        FileSink sink(ours);
        exporter.write(ExportFormat::xlsx, sink, grid);
        sink.commit();
    });
    const long peak = bench::peakKiB();
    const auto peerFile = dir / "peer.xlsx";
    const bench::Figures peer = bench::runPeer("xlsx", rows, peerFile.string());

    std::printf("XLSX export, %zu rows x %zu columns\n", rows, bench::kColumns.size());
    std::printf("  quarn:  %7.2f s  peak %6.1f MiB  file %7.1f MiB\n", seconds, peak / 1024.0,
                static_cast<double>(std::filesystem::file_size(ours)) / (1 << 20));
    std::printf("  peer (openpyxl write-only):  %7.2f s  peak %6.1f MiB  file %7.1f MiB\n", peer.seconds, peer.peakKiB / 1024.0,
                static_cast<double>(std::filesystem::file_size(peerFile)) / (1 << 20));
    std::printf("  ratio: %.1fx faster, peak %.2fx of the peer's\n", peer.seconds / seconds,
                static_cast<double>(peak) / static_cast<double>(peer.peakKiB));
    std::filesystem::remove_all(dir);
    return 0;
}
