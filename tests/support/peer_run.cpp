/*
 * Runs a program to its end with null input, collecting both output streams through callbacks that
 * share one mutex.
 */
#include "support/peer_run.h"

#include <mutex>

#include "platform/process.h"

namespace quarn::test {

PeerOutput runPeer(const std::string& program, std::vector<std::string> arguments) {
    PeerOutput result;
    std::mutex m;
    platform::Process::Options o;
    o.program = program;
    o.arguments = std::move(arguments);
    o.input = platform::Process::Stdio::null;
    o.onOutput = [&](std::string_view chunk) {
        std::lock_guard lock(m);
        result.out.append(chunk);
    };
    o.onError = [&](std::string_view chunk) {
        std::lock_guard lock(m);
        result.err.append(chunk);
    };
    auto child = platform::Process::spawn(std::move(o));
    auto status = child->wait();
    // A signal is mapped as shells do it: signal 9 gives 137, while a normal exit keeps its own
    // code.
    result.status = status.signal ? 128 + status.signal : status.code;
    return result;
}

}  // namespace quarn::test
