#pragma once
// What the benchmarks against the harness's MariaDB share with their command-line peer: the line
// they print when the server is absent, fixed-iteration runs timed on the wall clock, a peer's shell
// command run once per iteration, and a console reporter that keeps each run's figures for the
// ratios printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_figures.h"
#include "harness_server.h"

namespace quarn::bench {

// False, after saying so, when the harness's MariaDB is not running: `bench` then exits 0.
inline bool serverPresent(const Server& s, const char* bench) {
    if (s.present()) return true;
    std::printf("%s: skipped (QUARN_TEST_MYSQL_PORT unset; start scripts/services/mariadb.sh)\n", bench);
    return false;
}

// `iterations` runs of `fn(state, args...)`, reported in milliseconds of wall time.
template <class Fn, class... Args>
benchmark::internal::Benchmark* registerFixed(const std::string& name, int iterations, Fn&& fn,
                                              Args&&... args) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn), std::forward<Args>(args)...)
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Runs `command` through the shell once per iteration; the run ends as failed at the first failure.
inline void runEachIteration(benchmark::State& state, const std::string& command, const char* failure) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(failure);
            break;
        }
    }
}

// The console's table, plus each finished run's figures by its registered name (failed runs left
// out): seconds per iteration of wall and CPU time, and its counters.
class FiguresReporter : public benchmark::ConsoleReporter {
  public:
    struct Figures {
        double seconds = 0;
        double cpuSeconds = 0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            Figures& f = figures_[r.run_name.function_name];
            // Reported in milliseconds (the runs' unit).
            f.seconds = r.GetAdjustedRealTime() / 1e3;
            f.cpuSeconds = r.GetAdjustedCPUTime() / 1e3;
            for (const auto& [name, counter] : r.counters) f.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The figures of run `name`; all zero when it did not finish.
    Figures of(const std::string& name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? Figures{} : it->second;
    }
    double counter(const std::string& name, const std::string& counter) const {
        auto f = of(name);
        auto it = f.counters.find(counter);
        return it == f.counters.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, Figures> figures_;
};

}  // namespace quarn::bench
