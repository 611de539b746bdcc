#include "platform/socket_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "platform/descriptor.h"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

// A listener on a free loopback port.
struct Listener {
    FileDescriptor fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::int64_t port = 0;
    Listener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd.get(), 4), 0);
        EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    FileDescriptor accept() { return FileDescriptor(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

TEST(SocketProbe, TellsNothingListeningFromAPeerThatSpeaksOrHangsUp) {
    auto free = freeLoopbackPort();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    EXPECT_EQ(probeLoopbackPort(*free, 100ms), PortProbe::notListening);

    {
        Listener speaks;
        std::thread peer([&] {
            auto c = speaks.accept();
            ::send(c.get(), "J", 1, MSG_NOSIGNAL);
            char b;
            ::recv(c.get(), &b, 1, 0);  // until the probe lets go
        });
        EXPECT_EQ(probeLoopbackPort(speaks.port, 10s), PortProbe::open);
        peer.join();
    }
    {
        Listener hangsUp;
        std::thread peer([&] { hangsUp.accept(); });
        EXPECT_EQ(probeLoopbackPort(hangsUp.port, 10s), PortProbe::closedByPeer);
        peer.join();
    }
    {
        Listener silent;  // accepted by the kernel, never read: open once the wait ends
        EXPECT_EQ(probeLoopbackPort(silent.port, 50ms), PortProbe::open);
    }
}

TEST(SocketProbe, IPAddressLiterals) {
    struct Case {
        const char* text;
        bool address;
    };
    const Case cases[] = {{"127.0.0.1", true},   {"::1", true},    {"fe80::1", true},
                          {"db.example", false}, {"", false},      {"256.1.1.1", false},
                          {"1.2.3", false},      {"[::1]", false}, {"10.0.0.1 ", false},
                          {"localhost", false}};
    for (const auto& c : cases) EXPECT_EQ(isIPAddress(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace quarn::platform
