#pragma once
// The byte stream under a MySQL connection: a TCP or Unix socket, optionally upgraded to TLS in
// place, with a deadline for every read and write. Owned by one connection; not thread-safe,
// except that shutdown() may be called from any thread to break a blocked read or write.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/mysql/protocol.h"

namespace quarn::mysql {

using Clock = std::chrono::steady_clock;

// One resolved socket address, and the text that names it in messages.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string label;  // "host:port" or the socket path
};
// Resolves a host name or literal address; throws Error (kind connect) naming the host.
SocketAddress resolve(const std::string& host, std::uint16_t port);
SocketAddress unixSocket(const std::string& path);

struct TLSOptions {
    // false: encrypted, but neither the chain nor the name is checked.
    bool verify = true;
    // Sent as SNI and checked against the certificate when verifying.
    std::optional<std::string> serverName;
    // Checked against the certificate's IP addresses when verifying and no server name is given.
    std::optional<std::string> ipAddress;
};

class Transport {
  public:
    virtual ~Transport() = default;
    // Reads at least one byte into buf; throws Error (closed, timeout) on end of stream or deadline.
    virtual std::size_t read(std::uint8_t* buf, std::size_t cap) = 0;
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;
    virtual void startTLS(const TLSOptions& options) = 0;
    virtual bool isTLS() const = 0;
    virtual bool isLocal() const { return false; }  // a Unix socket: the password may go in clear
    virtual void setDeadline(std::optional<Clock::time_point> deadline) = 0;
    // When set, a read or write that sees no progress for this long fails (kind timeout).
    virtual void setIdleTimeout(std::optional<std::chrono::milliseconds> idle) = 0;
    // Thread-safe, never throws: shuts the stream down in both directions without closing it, so a
    // blocked read or write (and every later one) fails with a lost connection giving `reason`.
    // Does nothing once closed; the owner still closes it.
    virtual void shutdown(const std::string& reason) noexcept = 0;
    // Best-effort, non-blocking send of a last message, then closes the stream; never throws.
    virtual void close(const std::uint8_t* last, std::size_t n) noexcept = 0;
    // False once closed, or when the peer has shut the stream down while idle.
    virtual bool isOpen() const = 0;
    virtual const std::string& label() const = 0;
};

// Every TCP connection probes an idle peer: first after 30 s of silence, then every 10 s, and
// gives up after 3 unanswered probes, so a dead network fails a blocked read in about a minute.
inline constexpr std::chrono::seconds keepaliveIdle{30};
inline constexpr std::chrono::seconds keepaliveInterval{10};
inline constexpr int keepaliveProbes = 3;

// Connects within `timeout`; throws Error (connect, timeout).
std::unique_ptr<Transport> connectSocket(const SocketAddress& address, std::chrono::milliseconds timeout);

}  // namespace quarn::mysql
