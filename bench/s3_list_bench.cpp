// Listing a job's 100k keys in a bucket and reading its catalog, against Debian's AWS CLI
// (`aws s3api list-objects-v2`, every page) on the same signature-checking S3 test server.
// Starts its own server (scripts/services/s3.sh) seeded with QUARN_BENCH_S3_DUMPS folders of
// QUARN_BENCH_S3_OBJECTS objects (default 100 x 1000) and stops it at the end. Prints wall time
// and peak resident memory of each side, and the ratios ours / peer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "core/backup/cloud_catalog.h"
#include "core/backup/s3_client.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace quarn;

namespace {

// One side's measurement. A negative keys value means that the work failed.
struct Figures {
    double seconds = 0;
    double peakMB = 0;
    long keys = 0;
};

// Connection settings by variable name, filled in main() once the server is up. Forked children
// see them through their copy of the parent's memory.
std::map<std::string, std::string> service;
// Kept without a trailing slash because the seed and the catalog take it so; the listings add one,
// which keeps a sibling such as jobs/bench2 out of the result.
std::string prefix = "jobs/bench";
long expectedKeys = 0;
long expectedObjectsPerDump = 0;
// Figures by the name given to report(), read by main() for the summary after the table.
std::map<std::string, Figures> results;

// An unset or empty variable gives the fallback; text that is not a number gives 0 through atoi.
int intEnv(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

CloudTarget target() {
    return CloudTarget{UUID::random(),
                       CloudTarget::Provider::custom,
                       service["QUARN_TEST_S3_BUCKET"],
                       "",
                       service["QUARN_TEST_S3_REGION"],
                       service["QUARN_TEST_S3_ENDPOINT"],
                       service["QUARN_TEST_S3_ACCESS_KEY"]};
}
// Builds a new client on each call, so one made inside measured work belongs entirely to the child
// process.
S3Client client() { return S3Client(target(), service["QUARN_TEST_S3_SECRET_KEY"]); }

// Runs `work` in a child process so its peak resident memory is its own; it reports a count.
Figures measuredInChild(const std::function<long()>& work) {
    // The pipe carries the count back, since a forked child cannot change the parent's variables.
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // Started before fork() and read after wait4(), here and in awsCli(), so both sides pay for
    // process creation and exit.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Stays -1 if the work throws, which the parent then sees as a failed run.
        long n = -1;
        try {
            n = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench: %s\n", e.what());
        }
        (void)!write(fds[1], &n, sizeof n);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, so nothing
        // buffered there is printed twice.
        _exit(n < 0 ? 1 : 0);
    }
    // Must be closed before the read: while the parent itself holds a write end, a child that died
    // without writing would leave the read waiting forever. With it closed the read returns at
    // once and n stays -1.
    close(fds[1]);
    long n = -1;
    (void)!read(fds[0], &n, sizeof n);
    close(fds[0]);
    int status = 0;
    rusage ru{};
    // Returns the usage of this one child, where getrusage(RUSAGE_CHILDREN) would give the largest
    // peak among all children so far.
    wait4(pid, &status, 0, &ru);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB, so 65536 becomes 64.
    f.peakMB = ru.ru_maxrss / 1024.0;
    f.keys = n;
    return f;
}

// Runs the peer directly, without a shell, and measures it in the same way as measuredInChild().
Figures awsCli() {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the benchmark's own environment is unchanged. Pointing both
        // configuration files at /dev/null keeps the user's AWS profile from affecting the run.
        setenv("AWS_ACCESS_KEY_ID", service["QUARN_TEST_S3_ACCESS_KEY"].c_str(), 1);
        setenv("AWS_SECRET_ACCESS_KEY", service["QUARN_TEST_S3_SECRET_KEY"].c_str(), 1);
        setenv("AWS_DEFAULT_REGION", service["QUARN_TEST_S3_REGION"].c_str(), 1);
        setenv("AWS_CONFIG_FILE", "/dev/null", 1);
        setenv("AWS_SHARED_CREDENTIALS_FILE", "/dev/null", 1);
        // Drops the JSON listing but leaves stderr visible, so the CLI's error messages still
        // reach the console.
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        std::string endpoint = service["QUARN_TEST_S3_ENDPOINT"];
        std::string bucket = service["QUARN_TEST_S3_BUCKET"];
        std::string pre = prefix + "/";
        // On success execl does not return. The null that ends the list needs its cast because the
        // arguments are variadic.
        execl("/usr/bin/aws", "aws", "--endpoint-url", endpoint.c_str(), "s3api", "list-objects-v2",
              "--bucket", bucket.c_str(), "--prefix", pre.c_str(), "--output", "json",
              static_cast<char*>(nullptr));
        // Reached only if the program could not be started; without it the child would go on
        // running the benchmarks as a second copy.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakMB = ru.ru_maxrss / 1024.0;
    // The output is discarded, so the count comes from the exit status: success stands for
    // expectedKeys, anything else for -1.
    f.keys = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? expectedKeys : -1;
    return f;
}

void report(benchmark::State& state, const std::string& name, const Figures& f) {
    // Hands over the time measured around the child; the benchmarks use manual time, so the
    // library's own clock is not used.
    state.SetIterationTime(f.seconds);
    state.counters["keys"] = static_cast<double>(f.keys);
    state.counters["peak_rss_MB"] = f.peakMB;
    // Catches failed work as well, since -1 never equals the expected count.
    if (f.keys != expectedKeys) state.SkipWithError("wrong number of keys");
    results[name] = f;
}

void BM_QuarnListAllKeys(benchmark::State& state) {
    for (auto _ : state)
        report(state, "quarn list",
               measuredInChild([] { return static_cast<long>(client().list(prefix + "/").objects.size()); }));
}

void BM_AwsCliListAllKeys(benchmark::State& state) {
    for (auto _ : state) report(state, "aws list", awsCli());
}

// Every dump folder described: one delimited listing, then per folder two reads and a full listing.
void BM_QuarnCatalog(benchmark::State& state) {
    for (auto _ : state)
        report(state, "quarn catalog", measuredInChild([] {
                   long keys = 0;
                   // A folder adds its 1000 keys only if it is complete and has a size above zero.
                   // With the defaults 100 such folders give 100,000; one incomplete folder gives
                   // 99,000, and report() rejects the run.
                   for (const auto& d : CloudCatalog::dumps(client(), prefix))
                       if (d.complete) keys += d.diskBytes > 0 ? expectedObjectsPerDump : 0;
                   return keys;
               }));
}

// These two register before main() starts and the catalog inside it, so the catalog runs last. One
// iteration each, as a single pass takes long enough to measure.
BENCHMARK(BM_QuarnListAllKeys)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AwsCliListAllKeys)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Reads NAME=value lines with or without a leading "export ". The split is at the first '=', so a
// value may contain more of them; quotes are not removed. Lines without '=' are skipped, and a
// file that cannot be opened gives an empty map.
std::map<std::string, std::string> readEnvFile(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("export ", 0) == 0) line = line.substr(7);
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Two levels up from this source file is the project root, where the service script is found;
    // the source tree must therefore still be at its build-time path.
    fs::path source = fs::path(__FILE__).parent_path().parent_path();
    int dumps = intEnv("QUARN_BENCH_S3_DUMPS", 100);
    int objects = intEnv("QUARN_BENCH_S3_OBJECTS", 1000);
    // The cast makes the product a long, so large settings do not overflow int.
    expectedKeys = static_cast<long>(dumps) * objects;
    expectedObjectsPerDump = objects;

    char tmpl[] = "/tmp/quarn-s3-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path state = tmpl;
    // Runs bash with the current environment plus `extra`, waits for it, and tells whether it
    // succeeded.
    auto script = [&](std::vector<std::string> args, std::map<std::string, std::string> extra) {
        platform::Process::Options o;
        o.program = "/bin/bash";
        o.arguments = std::move(args);
        auto env = platform::currentEnvironment();
        for (auto& [k, v] : extra) env[k] = v;
        o.environment = env;
        o.output = platform::Process::Stdio::inherit;
        o.error = platform::Process::Stdio::inherit;
        return platform::Process::spawn(o)->wait().succeeded();
    };
    std::string s3 = (source / "scripts/services/s3.sh").string();
    std::printf("starting the S3 test server with %d dumps of %d objects...\n", dumps, objects);
    // The script writes to the same stdout, so the message is flushed first to appear ahead of its
    // output.
    std::fflush(stdout);
    // With the defaults the seed reads jobs/bench:100:1000, which is prefix, folders and objects
    // per folder.
    bool up = script(
        {s3, "start", (state / "s3").string(), (state / "s3.env").string()},
        {{"QUARN_TEST_S3_SEED", prefix + ":" + std::to_string(dumps) + ":" + std::to_string(objects)}});
    int rc = 1;
    if (up) {
        // Must happen before any benchmark runs, because target() and awsCli() take the address
        // and keys from this map.
        service = readEnvFile(state / "s3.env");
        benchmark::RegisterBenchmark("BM_QuarnCatalog", BM_QuarnCatalog)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // A filter can leave a side out. count() is checked first because operator[] would insert
        // an entry of zeros and the ratios would divide by them.
        if (results.count("quarn list") && results.count("aws list")) {
            const auto& q = results["quarn list"];
            const auto& a = results["aws list"];
            std::printf("\nlisting %ld keys: quarn %.2f s, %.1f MB peak; aws s3api %.2f s, %.1f MB peak\n",
                        q.keys, q.seconds, q.peakMB, a.seconds, a.peakMB);
            // Values below 1 mean less time or memory than the peer.
            std::printf("ratio quarn/aws: time %.3f, peak memory %.3f\n", q.seconds / a.seconds,
                        q.peakMB / a.peakMB);
        }
        if (results.count("quarn catalog"))
            std::printf("catalog of %d dumps (%ld keys): %.2f s, %.1f MB peak\n", dumps, expectedKeys,
                        results["quarn catalog"].seconds, results["quarn catalog"].peakMB);
        rc = 0;
    }
    // Also runs when the start failed, to stop whatever it may have left running. It comes before
    // remove_all because the script is given the server's state folder.
    script({s3, "stop", (state / "s3").string()}, {});
    fs::remove_all(state);
    return rc;
}
