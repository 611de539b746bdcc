// Splitting and tokenizing a 50 MB dump in the shape mariadb-dump writes (header and executable
// comments, CREATE TABLE, extended INSERT lines with escapes and non-ASCII text, a trigger in a
// DELIMITER block), and the same split by python3-sqlparse (sqlparse.split) on the same file as
// the peer. QUARN_BENCH_DUMP_MB sets the size; QUARN_BENCH_PEER=0 skips the peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/sql/sql.h"
#include "core/sql/sql_lexer.h"

namespace {

// The size is tested only between tables and between INSERT lines, so the text runs somewhat past
// `bytes` but ends with a complete table. A target of 0 gives the header alone.
std::string makeDump(std::size_t bytes) {
    // The standard fixes the sequence of mt19937, and the code takes plain remainders instead of
    // library distributions, so a given size yields the same text on every run.
    std::mt19937 rng(42);
    std::string out =
        "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n--\n-- Host: "
        "127.0.0.1\n"
        "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n/*!40101 SET NAMES utf8mb4 */;\n"
        "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n\n";
    // In the dump these read it\'s, back\\slash and so on. They land inside quoted values, where a
    // semicolon, a comment opener or an escaped quote must end neither the statement nor the
    // string.
    static const char* words[] = {
        "alpha", "beta",   "it\\'s",  "semi;colon",      "back\\\\slash",    "new\\nline",     "café",
        "naïve", "日本語", "emoji 😀", "quote \\\"x\\\"", "-- not a comment", "/* nor this */", "#hash"};
    int table = 0;
    while (out.size() < bytes) {
        std::string name(1, 't');
        name += std::to_string(table++);
        out +=
            "--\n-- Table structure for table `" + name + "`\n--\n\nDROP TABLE IF EXISTS `" + name + "`;\n";
        out +=
            "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n/*!40101 SET "
            "character_set_client = utf8 */;\n";
        out += "CREATE TABLE `" + name +
               "` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `name` varchar(255) DEFAULT NULL,\n"
               "  `price` decimal(10,2) NOT NULL DEFAULT 0.00,\n  `note` text,\n  PRIMARY KEY (`id`),\n  KEY "
               "`name` (`name`)\n"
               ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n/*!40101 SET "
               "character_set_client = @saved_cs_client */;\n\n";
        out += "LOCK TABLES `" + name + "` WRITE;\n/*!40000 ALTER TABLE `" + name + "` DISABLE KEYS */;\n";
        for (int line = 0; line < 8 && out.size() < bytes; ++line) {
            out += "INSERT INTO `" + name + "` VALUES ";
            for (int row = 0; row < 3000; ++row) {
                if (row) out += ',';
                out += '(';
                out += std::to_string(row + 1);
                out += ",'";
                // One to six words per value; n is drawn once in the initializer, not again at
                // each test of the loop.
                for (int w = 0, n = 1 + static_cast<int>(rng() % 6); w < n; ++w) {
                    if (w) out += ' ';
                    out += words[rng() % std::size(words)];
                }
                out += "',";
                out += std::to_string(rng() % 100000);
                out += '.';
                out += std::to_string(rng() % 100);
                out += ',';
                // About one row in four gets NULL; the others get 0 to 39 characters, so the empty
                // string '' occurs too.
                if (rng() % 4 == 0) {
                    out += "NULL";
                } else {
                    out += '\'';
                    out.append(rng() % 40, 'x');
                    out += '\'';
                }
                out += ')';
            }
            out += ";\n";
        }
        out += "/*!40000 ALTER TABLE `" + name + "` ENABLE KEYS */;\nUNLOCK TABLES;\n";
        // `table` has already moved past this table, so t9, t19, t29 and so on get a trigger. The
        // single semicolons in its body do not end the statement while the delimiter is ;; and the
        // last line sets it back for the next table.
        if (table % 10 == 0) {
            out +=
                "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `" +
                name + "_bi` BEFORE INSERT ON `" + name +
                "` FOR EACH ROW BEGIN\n  SET NEW.name = TRIM(NEW.name);\n\n"
                "  IF NEW.price < 0 THEN SET NEW.price = 0; END IF;\nEND */;;\nDELIMITER ;\n";
        }
        out += "\n";
    }
    return out;
}

// Built on the first call and then kept, so the benchmarks and the peer comparison read the same
// text and the variable is read once. A megabyte here is 1e6 bytes; a value that is not a number
// makes atof return 0, which leaves only the header.
const std::string& dump() {
    static const std::string text = [] {
        double mb = 50;
        if (const char* v = std::getenv("QUARN_BENCH_DUMP_MB")) mb = std::atof(v);
        return makeDump(static_cast<std::size_t>(mb * 1e6));
    }();
    return text;
}

void BM_Split(benchmark::State& state) {
    const std::string& text = dump();
    std::size_t count = 0;
    for (auto _ : state) {
        // The list lives for one iteration, so freeing the statements is part of the measured
        // time.
        auto statements = quarn::SQL::split(text);
        count = statements.size();
        benchmark::DoNotOptimize(statements.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["statements"] = static_cast<double>(count);
}
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TokenizeStream(benchmark::State& state) {
    const std::string& text = dump();
    std::size_t count = 0;
    for (auto _ : state) {
        quarn::SQLLexer::Scanner scanner(text);
        quarn::SQLToken t;
        // Reset on each iteration so that the counter reports the tokens of one pass, not of all
        // passes together.
        count = 0;
        while (scanner.next(t)) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["tokens"] = static_cast<double>(count);
}
BENCHMARK(BM_TokenizeStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TokensList(benchmark::State& state) {
    const std::string& text = dump();
    for (auto _ : state) {
        // Holds the tokens of the whole text at once, where the stream benchmark reuses a single
        // token; the gap between the two shows the cost of the list.
        auto tokens = quarn::SQLLexer::tokens(text, false);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokensList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Units(benchmark::State& state) {
    const std::string& text = dump();
    // The non-ASCII words make bytes and units differ: é is two bytes and one unit, 😀 four bytes
    // and two units. The throughput below still counts bytes.
    for (auto _ : state) benchmark::DoNotOptimize(quarn::SQLLexer::utf16Length(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Units)->Unit(benchmark::kMillisecond);

// Processor time, so that a busy machine slows neither side's figure.
double cpuSeconds() {
    // This clock adds up the threads of this process but leaves out child processes, so the Python
    // peer has to time itself.
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Returns the fastest of three runs; 1e30 is only a start value that the first reading replaces.
double secondsFor(auto&& work) {
    double best = 1e30;
    for (int k = 0; k < 3; ++k) {
        double t0 = cpuSeconds();
        work();
        best = std::min(best, cpuSeconds() - t0);
    }
    return best;
}

// Our split against sqlparse.split on the same file, in MB/s.
void comparePeer() {
    // Only the exact value "0" skips the peer; an unset variable or other text runs it.
    const char* peer = std::getenv("QUARN_BENCH_PEER");
    if (peer && std::string(peer) == "0") return;
    const std::string& text = dump();
    const double mb = static_cast<double>(text.size()) / 1e6;
    const double ours = mb / secondsFor([&] { benchmark::DoNotOptimize(quarn::SQL::split(text).size()); });

    char path[] = "/tmp/quarn-bench-dump.XXXXXX";
    // mkstemp creates the file and writes its name over the X's in `path`. The text is then
    // written by name through a temporary stream, which is flushed and closed before Python
    // starts.
    int fd = ::mkstemp(path);
    if (fd < 0) return;
    ::close(fd);
    { std::ofstream(path, std::ios::binary) << text; }
    // The script is passed in single quotes, so it must not contain one itself. It times only the
    // split, leaving out the import and the reading of the file, and prints the seconds and the
    // statement count.
    std::string command =
        std::string("/usr/bin/python3 -c '") +
        "import sys, time, sqlparse\n"
        "data = open(sys.argv[1], encoding=\"utf-8\").read()\n"
        "t = time.process_time(); n = len(sqlparse.split(data)); dt = time.process_time() - t\n"
        "print(dt, n)' " +
        path;
    std::printf("peer: sqlparse.split on the same %.1f MB file (this takes a while)...\n", mb);
    // Without the flush the notice could stay in the buffer during the long wait.
    std::fflush(stdout);
    FILE* p = ::popen(command.c_str(), "r");
    double seconds = 0;
    long statements = 0;
    if (p) {
        // Anything but two numbers, such as no output when the import fails, sets the time to 0,
        // which the check below reports as a peer that did not run.
        if (std::fscanf(p, "%lf %ld", &seconds, &statements) != 2) seconds = 0;
        ::pclose(p);
    }
    // Removed before the result is checked, so the early return leaves no file behind.
    std::filesystem::remove(path);
    if (seconds <= 0) {
        std::printf("peer: python3-sqlparse did not run (is it installed?)\n");
        return;
    }
    const double theirs = mb / seconds;
    // With a 50 MB text, 0.25 s for ours and 25 s for the peer give 200 MB/s, 2 MB/s and a ratio
    // of 100x. The split runs once more here, untimed, to get its count.
    std::printf(
        "split (processor time): ours %.1f MB/s (%zu statements), sqlparse.split %.2f MB/s (%ld statements), "
        "ratio %.0fx\n",
        ours, quarn::SQL::split(text).size(), theirs, statements, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the library has shut down, so a benchmark filter does not skip it, and a missing
    // peer leaves the exit code at 0.
    comparePeer();
    return 0;
}
