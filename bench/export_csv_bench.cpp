// CSV export of a generated grid (1M rows × 10 columns unless a row count is given) streamed
// into a file, against Python csv.writer on the same texts in the same run. Prints both times, both
// peak resident sizes and the ratios (goal: at least 3x faster).
#include "export_grid.h"

int main(int argc, char** argv) {
    return quarn::bench::runExportBench(argc, argv, quarn::ExportFormat::csv, "Python csv.writer");
}
