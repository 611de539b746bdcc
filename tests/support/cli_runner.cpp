#include "support/cli_runner.h"

#include <mutex>

#include "support/harness.h"

namespace quarn::test {

CliOutcome runCli(const std::vector<std::string>& args, const platform::Environment& set,
                  const std::vector<std::string>& unset) {
    auto env = platform::currentEnvironment();
    for (const auto& [k, v] : set) env[k] = v;
    for (const auto& k : unset) env.erase(k);
    CliOutcome o;
    std::mutex m;
    platform::Process::Options opts;
    opts.program = cliPath();
    opts.arguments = args;
    opts.environment = env;
    opts.input = platform::Process::Stdio::null;
    opts.onOutput = [&](std::string_view s) {
        std::lock_guard g(m);
        o.out += s;
    };
    opts.onError = [&](std::string_view s) {
        std::lock_guard g(m);
        o.err += s;
    };
    auto p = platform::Process::spawn(std::move(opts));
    o.status = p->wait();
    return o;
}

}  // namespace quarn::test
