/*
 * Probes loopback ports in four situations and checks which PortProbe value comes back, then tests
 * which strings count as IP addresses. The peers run on threads of their own, because accept() has
 * to happen while the probe waits; each is joined before its listener goes out of scope.
 */
#include "platform/socket_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "platform/descriptor.h"
#include "support/loopback_listener.h"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

using Listener = test::LoopbackListener;

TEST(SocketProbe, TellsNothingListeningFromAPeerThatSpeaksOrHangsUp) {
    // The port is merely free when asked for; nothing holds it, so the connection is expected to
    // be refused.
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
        // One byte from the peer settles the answer, so the probe need not use up its 10s.
        EXPECT_EQ(probeLoopbackPort(speaks.port, 10s), PortProbe::open);
        peer.join();
    }
    {
        Listener hangsUp;
        // The accepted connection is dropped at once, so the probe sees the peer hang up without a
        // byte.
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
    // Only the bare address passes: brackets, a trailing space, a part above 255 or a missing
    // fourth part make it fail.
    const Case cases[] = {{"127.0.0.1", true},   {"::1", true},    {"fe80::1", true},
                          {"db.example", false}, {"", false},      {"256.1.1.1", false},
                          {"1.2.3", false},      {"[::1]", false}, {"10.0.0.1 ", false},
                          {"localhost", false}};
    for (const auto& c : cases) EXPECT_EQ(isIPAddress(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace quarn::platform
