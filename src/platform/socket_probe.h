#pragma once
// Loopback sockets for local forwards: a free port, a look at whether something answers on one,
// and the IP-address test for host names. Safe from any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn::platform {

enum class PortProbe { notListening, open, closedByPeer };

// Connects to 127.0.0.1:`port`. A forward that can't reach its far end is often accepted and then
// closed at once, so after connecting this waits up to `wait` for the first byte or that close.
PortProbe probeLoopbackPort(std::int64_t port, std::chrono::milliseconds wait);

// A port on 127.0.0.1 that was free when asked, or nothing when none could be reserved.
std::optional<std::int64_t> freeLoopbackPort();

// Whether `text` is an IPv4 or IPv6 address literal.
bool isIPAddress(std::string_view text);

}  // namespace quarn::platform
