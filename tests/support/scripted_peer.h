#pragma once
// Runs a scripted protocol peer of the tests (a small program that listens on 127.0.0.1 and prints
// "port N" once ready) for the life of this object; its standard input closing stops it, and the
// destructor also terminates and reaps it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

class ScriptedPeer {
public:
    // Throws std::runtime_error when the program can't start or prints no port within 20 s.
    explicit ScriptedPeer(std::vector<std::string> argv);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::uint16_t port_ = 0;
};

// True when /usr/bin/python3 can import the named module.
bool pythonHas(const std::string& module);

}  // namespace quarn::test
