/*
 * Accepts loopback connections on one thread and hands each to a worker, which reads one request,
 * records it, runs the handler and sends the reply. The accept loop gives a connection its index
 * into closed_, the slot that noteClosed later fills. mutex_ guards seen_, closed_ and workers_,
 * and changed_ wakes the waiting methods when a request is recorded or a close is noted. Requests
 * are recorded after parsing, so under concurrent clients their order in seen_ can differ from the
 * connection indexes.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quarn::test {
namespace {

bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, so the loop resumes at `off`. MSG_NOSIGNAL makes a
        // vanished client an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string hex(size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

// The request line and headers in `in[0, headerEnd)`, the body read on to its Content-Length.
SeenRequest parse(int fd, std::string in, size_t headerEnd) {
    SeenRequest r;
    size_t lineEnd = in.find("\r\n");
    std::string line = in.substr(0, lineEnd);
    // The target lies between the first and last space: "GET /a?b=1 HTTP/1.1" gives s1 = 3 and s2
    // = 10, hence the six characters "/a?b=1".
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    // Without header lines lineEnd equals headerEnd, so pos lands beyond it and both the raw copy
    // and the loop are skipped.
    size_t pos = lineEnd + 2;
    if (pos < headerEnd) r.rawHeaders = in.substr(pos, headerEnd - pos);
    size_t contentLength = 0;
    while (pos < headerEnd) {
        size_t e = in.find("\r\n", pos);
        std::string h = in.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") contentLength = std::stoul(value);
        r.headers.emplace_back(name, value);
    }
    // Bytes that came in with the headers already belong to the body, so only the remainder is
    // read from the socket. A client that closes early leaves the body short.
    r.body = in.substr(headerEnd + 4);
    char buf[8192];
    while (r.body.size() < contentLength) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.body.append(buf, static_cast<size_t>(n));
    }
    return r;
}

// A whole reply, with its length, for a server that closes afterwards.
std::string whole(const Reply& reply, bool head) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    // A HEAD reply still declares the body's length but carries no body.
    if (!head) out += reply.body;
    return out;
}

// A streamed reply's pieces sent one by one; false once the client is gone.
bool sendStreamed(int fd, const Reply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    head += reply.contentLength ? "Content-Length: " + std::to_string(*reply.contentLength) + "\r\n"
                                : std::string("Transfer-Encoding: chunked\r\n");
    head += "Connection: close\r\n\r\n";
    bool ok = sendAll(fd, head);
    for (const auto& chunk : reply.chunks) {
        // An empty piece would be encoded as "0\r\n\r\n", which ends a chunked body early.
        if (!ok || chunk.empty()) continue;
        // Chunk sizes are hexadecimal: a piece of 26 bytes is sent behind "1a\r\n".
        ok = sendAll(fd, reply.contentLength ? chunk : hex(chunk.size()) + "\r\n" + chunk + "\r\n");
    }
    if (ok && !reply.keepOpen && !reply.contentLength) ok = sendAll(fd, "0\r\n\r\n");
    return ok;
}

}  // namespace

std::vector<std::string> LocalServer::pieces(const std::string& body, size_t size) {
    std::vector<std::string> out;
    // "abcdefg" with size 3 gives "abc", "def" and "g"; `size` must be above zero for the loop to
    // advance.
    for (size_t at = 0; at < body.size(); at += size) out.push_back(body.substr(at, size));
    return out;
}

LocalServer::LocalServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0)
        throw std::runtime_error("bind/listen");
    // The bind asked for port 0, so the port the system picked has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalServer::~LocalServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // Joined before workers_ is emptied, so no new worker can be added after the swap.
    acceptor_.join();
    ::close(fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Workers lock mutex_ to record requests and closes, so joining them while holding it
        // would deadlock.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

std::vector<SeenRequest> LocalServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool LocalServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
}

std::optional<LocalServer::Clock::time_point> LocalServer::waitForClose(
    size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return index < closed_.size() && closed_[index]; });
    if (index < closed_.size()) return closed_[index];
    return std::nullopt;
}

void LocalServer::noteClosed(size_t index) {
    std::lock_guard lock(mutex_);
    closed_[index] = Clock::now();
    changed_.notify_all();
}

void LocalServer::acceptLoop() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout bounds how long a change of stop_ goes unnoticed.
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Each piece of a streamed reply leaves at once, not when the next one joins it.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        size_t index = closed_.size();
        // The slot exists before the worker starts, so noteClosed can index it directly.
        closed_.emplace_back();
        workers_.emplace_back([this, c, index] { serve(c, index); });
    }
}

void LocalServer::serve(int c, size_t index) {
    std::string in;
    char buf[8192];
    size_t headerEnd = std::string::npos;
    // Polled, so a client that never sends a whole request does not keep the server from stopping.
    while (headerEnd == std::string::npos && !stop_) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        // Searches all bytes so far, since the blank line may be split across two reads.
        headerEnd = in.find("\r\n\r\n");
    }
    if (headerEnd == std::string::npos) {
        ::close(c);
        // Such a connection has an index and a close time but no entry in seen_.
        noteClosed(index);
        return;
    }
    SeenRequest r = parse(c, std::move(in), headerEnd);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test can wait for a request whose handler is
        // still blocking.
        seen_.push_back(r);
        changed_.notify_all();
    }
    int now = ++inFlight_;
    int prev = maxInFlight_;
    // A failed exchange reloads prev, so the loop ends once this count is stored or another thread
    // has stored one at least as high.
    while (now > prev && !maxInFlight_.compare_exchange_weak(prev, now)) {
    }
    Reply reply = handler_(r);
    --inFlight_;
    if (reply.hangUp || !reply.streamed) {
        if (!reply.hangUp) sendAll(c, whole(reply, r.method == "HEAD"));
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
        noteClosed(index);
        return;
    }
    bool ok = sendStreamed(c, reply);
    // Closes only the sending side: the client sees the end of the reply while this thread can
    // still observe the client's own close.
    if (ok && !reply.keepOpen) ::shutdown(c, SHUT_WR);
    // Reads until the client closes (or the server stops), noting the moment of the close.
    while (!stop_) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (::recv(c, buf, sizeof buf, 0) <= 0) {
            noteClosed(index);
            break;
        }
    }
    ::close(c);
}

}  // namespace quarn::test
