/*
 * Probes and picks loopback TCP ports with sockets that close on return, and tests address
 * literals by parsing them, without a name lookup.
 */
#include "platform/socket_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "platform/descriptor.h"

namespace quarn::platform {

namespace {

sockaddr_in loopback(std::int64_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

PortProbe probeLoopbackPort(std::int64_t port, std::chrono::milliseconds wait) {
    FileDescriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return PortProbe::notListening;
    auto addr = loopback(port);
    int rc;
    do {
        rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return PortProbe::notListening;
    pollfd pfd{s.get(), POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    // Silence for the whole wait counts as open, since many servers let the client speak first.
    if (n <= 0) return PortProbe::open;
    char byte;
    // poll also wakes for a close or reset. Peeking tells them apart: 1 means a byte is waiting, 0
    // is end of stream and -1 an error such as a reset.
    ssize_t got = ::recv(s.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? PortProbe::open : PortProbe::closedByPeer;
}

std::optional<std::int64_t> freeLoopbackPort() {
    FileDescriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return std::nullopt;
    // Port 0 makes the kernel choose at bind; getsockname then writes the chosen port into addr.
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::nullopt;
    return ntohs(addr.sin_port);
}

bool isIPAddress(std::string_view text) {
    std::string s(text);
    // The 16 bytes of an in6_addr also hold the 4 of an IPv4 address. A name such as localhost
    // fails both parses.
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace quarn::platform
