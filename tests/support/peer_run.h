#pragma once
// Runs an outside program that checks what we write (Python readers, unzip, LibreOffice) and
// collects its exit status and output.
#include <string>
#include <vector>

namespace quarn::test {

struct PeerOutput {
    int status = -1;  // the exit code, or 128 + the signal
    std::string out;
    std::string err;
};

PeerOutput runPeer(const std::string& program, std::vector<std::string> arguments);

}  // namespace quarn::test
