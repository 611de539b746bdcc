#pragma once
// Runs a scripted protocol peer of the tests (a small program that listens on 127.0.0.1 and prints
// "port N" once ready) for the life of this object; its standard input closing stops it, and the
// destructor also terminates and reaps it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/mysql_wire.h"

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

// One connection's script for tests/support/mysql_script_peer.py.
struct PeerScript {
    std::vector<std::string> steps;
    PeerScript& send(const std::string& bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex = "send:";
        for (unsigned char c : bytes) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        steps.push_back(std::move(hex));
        return *this;
    }
    PeerScript& recv() { return step("recv"); }
    PeerScript& stall() { return step("stall"); }
    PeerScript& close() { return step("close"); }
    PeerScript& hang() { return step("hang"); }
    PeerScript& mark(const std::filesystem::path& file) { return step("mark:" + file.string()); }
    PeerScript& flood(int packets) { return step("flood:" + std::to_string(packets)); }
    PeerScript& step(std::string s) {
        steps.push_back(std::move(s));
        return *this;
    }
    // Greeting, the client's login, OK.
    PeerScript& login(const std::string& plugin = "mysql_native_password",
                      std::uint32_t caps = wire::defaultCaps) {
        return send(wire::packet(0, wire::handshake(plugin, caps))).recv().send(wire::packet(2, wire::ok()));
    }
    // What a session's opening asks after the login: its connection id.
    PeerScript& connectionID(const std::string& id) {
        return recv().send(wire::resultSet({"CONNECTION_ID()"}, {{id}}));
    }
    // One statement answered with a text result.
    PeerScript& answer(const std::vector<std::string>& names,
                       const std::vector<std::vector<std::optional<std::string>>>& rows) {
        return recv().send(wire::resultSet(names, rows));
    }
};

// The scripted MySQL peer playing the n-th script on its n-th connection (the last one after).
std::unique_ptr<ScriptedPeer> startMySQLPeer(const std::vector<PeerScript>& connections);

// True when /usr/bin/python3 can import the named module.
bool pythonHas(const std::string& module);

}  // namespace quarn::test
