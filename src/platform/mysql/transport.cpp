/*
 * Turns a host and port or a socket path into an address, connects to it within a time limit, and
 * wraps the non-blocking socket in a transport that can switch to TLS on the same descriptor.
 * Reads and writes try the system or OpenSSL call first; when it would block, they wait in poll
 * for as long as the deadline and idle limit allow, then try again. Failures surface as Error with
 * the server's label in the text. One thread owns the stream, and a mutex covers just the
 * descriptor's release and the shutdown reason, the state that another thread calling shutdown()
 * shares with it.
 */
#include "platform/mysql/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quarn::mysql {

// Tries the lookup first for address families this machine has configured, then once more without
// that filter if no name or address was found. The first result is the one used; later ones are
// not tried.
SocketAddress resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME) {
        hints.ai_flags = 0;  // loopback-only hosts have no configured address of the family
        rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    }
    // The result list is checked too, since the code below dereferences it.
    if (rc != 0 || !res)
        throw Error(Error::Kind::connect,
                    fmt::format("Could not resolve the MySQL host {}: {}", host, ::gai_strerror(rc)));
    SocketAddress a;
    // The address is copied out because the list it lives in is freed before returning;
    // sockaddr_storage is large enough for any family.
    std::memcpy(&a.storage, res->ai_addr, res->ai_addrlen);
    a.length = res->ai_addrlen;
    // Brackets keep the port apart from an IPv6 literal: host ::1 with port 3306 gives [::1]:3306,
    // while host db gives db:3306.
    a.label = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                  : fmt::format("{}:{}", host, port);
    ::freeaddrinfo(res);
    return a;
}

SocketAddress unixSocket(const std::string& path) {
    SocketAddress a;
    sockaddr_un un{};
    // The comparison is >= so that a terminating NUL always fits: with the 108-byte sun_path of
    // Linux, 107 bytes pass and 108 are refused. The NUL itself comes from the zeroed struct.
    if (path.size() >= sizeof un.sun_path)
        throw Error(Error::Kind::connect, fmt::format("The MySQL socket path {} is too long.", path));
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path.data(), path.size());
    std::memcpy(&a.storage, &un, sizeof un);
    a.length = sizeof un;
    a.label = path;
    return a;
}

namespace {

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so a second call
// right after would find nothing. An empty queue is reported as a closed connection.
std::string sslErrorText() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "the connection was closed during the TLS handshake";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Owns the descriptor and, once startTLS() has run, the SSL objects on it. A non-null ssl_ is what
// routes reads, writes and the final message through OpenSSL. The descriptor must be non-blocking,
// otherwise the calls would block in the kernel and the time limits in waitFor() would never
// apply.
class SocketTransport final : public Transport {
  public:
    SocketTransport(int fd, std::string label, bool local)
        : fd_(fd), label_(std::move(label)), local_(local) {}
    // Does nothing if the owner has already called close(), which leaves fd_ at -1.
    ~SocketTransport() override { close(nullptr, 0); }

    // Returns as soon as some bytes are there, possibly fewer than cap. cap must be at least 1,
    // because a zero-length recv returns 0 and would be taken for the end of the stream. Limits
    // are checked just when waiting, so data already at hand is returned even after the deadline.
    std::size_t read(std::uint8_t* buf, std::size_t cap) override {
        ensureOpen();
        for (;;) {
            if (ssl_) {
                // SSL_get_error also looks at the thread's error queue, so a leftover entry from
                // an earlier call could make a plain "would block" look like a failure.
                ERR_clear_error();
                int n = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(cap, 1 << 30)));
                if (n > 0) return static_cast<std::size_t>(n);
                // Returns only when the socket became ready for a retry; otherwise it throws.
                handleSSL(n, "reading from");
            } else {
                ssize_t n = ::recv(fd_, buf, cap, 0);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0) lost("the server closed the connection");
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    waitFor(POLLIN);
                    continue;
                }
                lost(std::strerror(errno));
            }
        }
    }

    // Returns once all n bytes are handed over. After an exception, part of the data may already
    // have been sent, so the caller can't simply repeat the call.
    void write(const std::uint8_t* data, std::size_t n) override {
        ensureOpen();
        while (n > 0) {
            if (ssl_) {
                ERR_clear_error();
                // The length is an int, so larger buffers go out in pieces of at most 1 GiB. On a
                // retry data and n are unchanged, as OpenSSL requires for a write it could not
                // finish.
                int w = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
                if (w > 0) {
                    data += w;
                    n -= static_cast<std::size_t>(w);
                    continue;
                }
                handleSSL(w, "writing to");
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
                // SIGPIPE, which would end the process by default.
                ssize_t w = ::send(fd_, data, n, MSG_NOSIGNAL);
                if (w > 0) {
                    data += w;
                    n -= static_cast<std::size_t>(w);
                    continue;
                }
                if (w < 0 && errno == EINTR) continue;
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    waitFor(POLLOUT);
                    continue;
                }
                lost(std::strerror(errno));
            }
        }
    }

    // Runs the client handshake on the already connected socket, under the same time limits as
    // reads and writes. On failure ctx_ and ssl_ stay set, and close() releases them.
    void startTLS(const TLSOptions& options) override {
        ensureOpen();
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_) throw tlsError(sslErrorText());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        if (options.verify) {
            SSL_CTX_set_default_verify_paths(ctx_);
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        } else {
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        }
        ssl_ = SSL_new(ctx_);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) throw tlsError(sslErrorText());
        // A server name takes precedence over the IP address, which is looked at only when the
        // name is absent or empty.
        if (options.serverName && !options.serverName->empty()) {
            SSL_set_tlsext_host_name(ssl_, options.serverName->c_str());
            if (options.verify) {
                // Refuses wildcards that cover just part of a label, such as db*; a whole-label *
                // still matches.
                SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                if (SSL_set1_host(ssl_, options.serverName->c_str()) != 1) throw tlsError(sslErrorText());
            }
        } else if (options.verify && options.ipAddress) {
            // Fails when the text can't be parsed as an address.
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), options.ipAddress->c_str()) != 1)
                throw tlsError(fmt::format("{} is not an IP address", *options.ipAddress));
        }
        // The handshake takes several round trips, so on a non-blocking socket SSL_connect is
        // repeated until it reports 1, waiting each time for the direction it asks for.
        for (;;) {
            ERR_clear_error();
            int rc = SSL_connect(ssl_);
            if (rc == 1) break;
            int err = SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_WANT_READ) {
                waitFor(POLLIN);
            } else if (err == SSL_ERROR_WANT_WRITE) {
                waitFor(POLLOUT);
            } else {
                // A rejected certificate is named first, as its verify result says more than the
                // general entry in the error queue.
                long verify = SSL_get_verify_result(ssl_);
                std::string why = verify != X509_V_OK ? fmt::format("certificate verify failed: {}",
                                                                    X509_verify_cert_error_string(verify))
                                                      : sslErrorText();
                throw tlsError(why);
            }
        }
    }

    bool isTLS() const override { return ssl_ != nullptr; }
    bool isLocal() const override { return local_; }
    // The deadline is a fixed point in time shared by all following waits, not a fresh allowance
    // per call; it stays until replaced, and nullopt removes it.
    void setDeadline(std::optional<Clock::time_point> deadline) override { deadline_ = deadline; }
    void setIdleTimeout(std::optional<std::chrono::milliseconds> idle) override { idle_ = idle; }
    void shutdown(const std::string& reason) noexcept override {
        // Under the lock, so the descriptor is still ours: close() can't release it meanwhile.
        std::lock_guard lock(fdMutex_);
        if (fd_ < 0) return;
        try {
            // The first non-empty reason is kept. Copying it can throw for lack of memory; that is
            // swallowed so the socket is still shut down.
            if (shutdownReason_.empty()) shutdownReason_ = reason;
        } catch (...) {
        }
        ::shutdown(fd_, SHUT_RDWR);
    }
    // Polls with a zero timeout, so it never waits. Unread data alone doesn't count as closed.
    bool isOpen() const override {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return false;
        return true;
    }
    const std::string& label() const override { return label_; }

    // Can be called repeatedly. The SSL objects go first, while the descriptor they write to is
    // still open; they need no lock because shutdown() touches only the descriptor.
    void close(const std::uint8_t* last, std::size_t n) noexcept override {
        if (fd_ < 0) return;
        if (ssl_) {
            if (last && n) {
                ERR_clear_error();
                SSL_write(ssl_, last, static_cast<int>(n));  // the socket is non-blocking: never waits
            }
            ERR_clear_error();
            // Called once, so it sends our closing alert without waiting for the server's.
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
            ERR_clear_error();
        } else if (last && n) {
            [[maybe_unused]] ssize_t w = ::send(fd_, last, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (ctx_) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        std::lock_guard lock(fdMutex_);
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    void ensureOpen() const {
        if (fd_ < 0)
            throw Error(Error::Kind::closed,
                        fmt::format("The connection to the MySQL server at {} is closed.", label_));
    }
    // Takes fdMutex_, which is not recursive, so it must never be called with that lock held.
    [[noreturn]] void lost(const std::string& why) const {
        std::string reason;
        {
            std::lock_guard lock(fdMutex_);
            reason = shutdownReason_.empty() ? why
                                             : shutdownReason_;  // what made us shut it down explains it best
        }
        throw Error(Error::Kind::closed,
                    fmt::format("Lost connection to the MySQL server at {}: {}.", label_, reason));
    }
    Error tlsError(const std::string& why) const {
        return Error(Error::Kind::tls,
                     fmt::format("The TLS handshake with the MySQL server at {} failed: {}.", label_, why));
    }
    // Sorts out a failed SSL_read or SSL_write: it returns after a wait if the call should be
    // repeated, and throws in every other case. TLS may need to write in order to read, or the
    // reverse, so the direction to wait for comes from OpenSSL and not from the caller.
    void handleSSL(int rc, const char* doing) {
        int err = SSL_get_error(ssl_, rc);
        switch (err) {
            case SSL_ERROR_WANT_READ:
                waitFor(POLLIN);
                return;
            case SSL_ERROR_WANT_WRITE:
                waitFor(POLLOUT);
                return;
            case SSL_ERROR_ZERO_RETURN:
                lost("the server closed the connection");
            case SSL_ERROR_SYSCALL:
                ERR_clear_error();
                lost(errno ? std::strerror(errno) : "the server closed the connection");
            default:
                lost(fmt::format("TLS error while {} the server: {}", doing, sslErrorText()));
        }
    }
    // Waits until the socket is ready or the nearer of the two limits runs out; with neither set,
    // it waits without end. With 5000 ms to the deadline and an idle limit of 2000, poll gets 2000
    // and the idle error is thrown; with 1500 ms left, the deadline decides.
    void waitFor(short events) {
        for (;;) {
            int timeout = -1;
            bool idleBound = false;
            if (deadline_) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
                // Whole milliseconds are counted, so less than 1 ms left already counts as
                // expired.
                if (left <= 0) timedOut();
                timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
            }
            if (idle_ && (timeout < 0 || idle_->count() < timeout)) {
                timeout = static_cast<int>(std::clamp<long long>(idle_->count(), 0, 1 << 30));
                idleBound = true;
            }
            pollfd p{fd_, events, 0};
            int rc = ::poll(&p, 1, timeout);
            if (rc > 0) return;  // readable, writable, or an error the next call reports
            if (rc == 0) {
                if (idleBound)
                    throw Error(
                        Error::Kind::timeout,
                        fmt::format("Timed out waiting for the MySQL server at {}: nothing came for {} ms.",
                                    label_, idle_->count()));
                timedOut();
            }
            // After a signal the loop starts over: the time to the deadline is computed afresh,
            // while the idle limit begins again in full.
            if (errno != EINTR) lost(std::strerror(errno));
        }
    }
    [[noreturn]] void timedOut() const {
        throw Error(Error::Kind::timeout,
                    fmt::format("Timed out waiting for the MySQL server at {}.", label_));
    }

    int fd_;
    std::string label_;
    bool local_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::optional<Clock::time_point> deadline_;
    std::optional<std::chrono::milliseconds> idle_;
    mutable std::mutex fdMutex_;  // guards fd_ against shutdown() from another thread, and the reason
    // Empty means nobody gave a reason, and lost() then reports the cause it found itself.
    std::string shutdownReason_;
};

}  // namespace

// The timeout covers the wait for the connection to be established; name resolution has happened
// before, and the TLS handshake comes later under the transport's own limits.
std::unique_ptr<Transport> connectSocket(const SocketAddress& address, std::chrono::milliseconds timeout) {
    int family = address.storage.ss_family;
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw Error(Error::Kind::connect, fmt::format("Can't connect to the MySQL server at {}: {}.",
                                                      address.label, std::strerror(errno)));
    // Always throws, so nothing after a call to it runs, and it closes the descriptor, which no
    // object owns yet. Callers turn errno into text before the call, so ::close can't change it
    // first.
    auto fail = [&](const std::string& why, Error::Kind kind = Error::Kind::connect) {
        ::close(fd);
        throw Error(kind, fmt::format("Can't connect to the MySQL server at {}: {}.", address.label, why));
    };
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (rc != 0 && errno != EINPROGRESS && errno != EAGAIN) fail(std::strerror(errno));
    // A connect that succeeds at once skips the wait.
    if (rc != 0) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            // Recomputed on each pass, so signals that interrupt poll can't stretch the total
            // time.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) fail("timed out", Error::Kind::timeout);
            pollfd p{fd, POLLOUT, 0};
            int prc = ::poll(&p, 1, static_cast<int>(left));
            if (prc == 0) fail("timed out", Error::Kind::timeout);
            if (prc < 0) {
                if (errno == EINTR) continue;
                fail(std::strerror(errno));
            }
            // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded, for
            // example with ECONNREFUSED when nothing listens on the port.
            int soerr = 0;
            socklen_t len = sizeof soerr;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
            if (soerr != 0) fail(std::strerror(soerr));
            break;
        }
    }
    // These are TCP options, which a Unix socket doesn't have. TCP_NODELAY sends small packets at
    // once instead of holding them back to be merged.
    if (family != AF_UNIX) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A server or network that goes silent is found out even while we wait for a reply.
        int idle = static_cast<int>(keepaliveIdle.count());
        int interval = static_cast<int>(keepaliveInterval.count());
        int probes = keepaliveProbes;
        // A failure here gives up the connection, since a read without time limits relies on these
        // probes to notice a dead network.
        if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
            fail(fmt::format("could not set TCP keepalive: {}", std::strerror(errno)));
    }
    // From here on the transport owns the descriptor and closes it.
    return std::make_unique<SocketTransport>(fd, address.label, family == AF_UNIX);
}

}  // namespace quarn::mysql
