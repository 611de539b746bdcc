/*
 * Starts quarn-cli with an adjusted environment, gathers its output through callbacks and adds the
 * exit status once it ends.
 */
#include "support/cli_runner.h"

#include "support/harness.h"

namespace quarn::test {

RunningCli::RunningCli(const std::vector<std::string>& args, const platform::Environment& set,
                       const std::vector<std::string>& unset) {
    auto env = platform::currentEnvironment();
    for (const auto& [k, v] : set) env[k] = v;
    for (const auto& k : unset) env.erase(k);
    platform::Process::Options opts;
    opts.program = cliPath();
    opts.arguments = args;
    opts.environment = env;
    opts.input = platform::Process::Stdio::null;
    // The callback owns shares of the mutex and the outcome instead of a pointer to the object, so
    // both live as long as the callback does.
    opts.onOutput = [m = mutex_, o = outcome_](std::string_view s) {
        std::lock_guard g(*m);
        o->out += s;
    };
    opts.onError = [m = mutex_, o = outcome_](std::string_view s) {
        std::lock_guard g(*m);
        o->err += s;
    };
    process_ = platform::Process::spawn(std::move(opts));
}

CliOutcome RunningCli::wait() {
    // Waiting comes before locking: the callbacks need this mutex, so holding it here would block
    // output still coming in.
    const platform::ExitStatus status = process_->wait();
    std::lock_guard g(*mutex_);
    CliOutcome o = *outcome_;
    o.status = status;
    return o;
}

CliOutcome runCli(const std::vector<std::string>& args, const platform::Environment& set,
                  const std::vector<std::string>& unset) {
    return RunningCli(args, set, unset).wait();
}

}  // namespace quarn::test
