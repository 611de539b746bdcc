#pragma once
// A TCP listener on a free 127.0.0.1 port that accepts only when asked: a peer whose connections the
// kernel takes and nobody reads (a silent server), or one the test answers or hangs up on itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/descriptor.h"

namespace quarn::test {

struct LoopbackListener {
    platform::FileDescriptor fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    LoopbackListener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd.get(), 4), 0);
        EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    platform::FileDescriptor accept() {
        return platform::FileDescriptor(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

}  // namespace quarn::test
