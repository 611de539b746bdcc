#pragma once
// The generated grid of the export benchmarks (1M rows × 10 columns by default), row by row so it
// never sits in memory, the same texts as bench/export_peers.py; and the figures both benches print.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/grid_io.h"
#include "platform/process.h"

namespace quarn::bench {

inline const std::vector<std::string> kColumns = {"id", "amount", "name", "email", "city", "note", "code", "flag", "maybe", "day"};

class GeneratedGrid final : public RowSource {
public:
    explicit GeneratedGrid(std::size_t rows) : rows_(rows), row_(kColumns.size()) {}
    std::size_t count() const override { return rows_; }
    const GridRow& row(std::size_t i) override {
        static const char* cities[] = {"Z\xC3\xBCrich", "S\xC3\xA3o Paulo", "\xE6\x9D\xB1\xE4\xBA\xAC", "New York", "Oslo"};
        char buf[64];
        row_[0] = std::to_string(i);
        std::snprintf(buf, sizeof buf, "%zu.%02zu", i % 100000, i % 100);
        row_[1] = buf;
        row_[2] = "customer " + std::to_string(i);
        row_[3] = "user" + std::to_string(i) + "@example.com";
        row_[4] = cities[i % 5];
        row_[5] = i % 10 == 0 ? "a & b < c" : "plain note";
        std::snprintf(buf, sizeof buf, "%05zu", i % 1000);
        row_[6] = buf;
        row_[7] = std::to_string(i % 2);
        row_[8] = i % 3 == 0 ? GridCell() : GridCell("x");
        std::snprintf(buf, sizeof buf, "2024-01-%02zu", i % 28 + 1);
        row_[9] = buf;
        return row_;
    }

private:
    std::size_t rows_;
    GridRow row_;
};

inline long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
};

// Runs the Python peer and reads the figures it prints.
inline Figures runPeer(const std::string& mode, std::size_t rows, const std::string& path) {
    std::string out;
    platform::Process::Options o;
    o.program = "/usr/bin/python3";
    o.arguments = {std::string(QUARN_BENCH_SOURCE_DIR) + "/bench/export_peers.py", mode, std::to_string(rows), path};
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

}  // namespace quarn::bench
