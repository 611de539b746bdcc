/*
 * Serves scripted HTTP replies over plain sockets, so a test decides how a body is split and
 * whether it ever ends. The accept loop gives each connection an index, a slot for its close time
 * and a thread, which reads one request, records it, asks the handler for a script, sends that and
 * then waits for the client to close. The recorded requests, close times and stop flag are shared
 * under one mutex, and a condition variable wakes the waiting test. Loops poll in short steps so
 * that stopping is noticed.
 */
#include "support/stream_server.h"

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

// One send may take only part of the data, so it goes on from the offset reached. MSG_NOSIGNAL
// turns a client that has gone into a false result instead of a SIGPIPE that would end the test
// program.
bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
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

}  // namespace

// The comparison is exact and stored names are lower-case, so ask for "content-type", not
// "Content-Type". Of repeated headers the first is returned.
std::optional<std::string> StreamServer::Request::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

// With size 3, "abcdefg" gives "abc", "def" and "g". An empty body gives no pieces, and size must
// be above zero or the position would not advance.
std::vector<std::string> StreamServer::pieces(const std::string& body, size_t size) {
    std::vector<std::string> out;
    for (size_t at = 0; at < body.size(); at += size) out.push_back(body.substr(at, size));
    return out;
}

StreamServer::StreamServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("stream server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("stream server: bind failed");
    // The address was bound with port 0, which lets the system choose a free port; this reads the
    // choice back. The accept thread starts only after the port is stored.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

StreamServer::~StreamServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    // The acceptor goes first because it adds to workers_; once it has ended, the list can be
    // walked without the lock.
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listenFd_);
}

std::vector<StreamServer::Request> StreamServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool StreamServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::optional<StreamServer::Clock::time_point> StreamServer::waitForClose(
    size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The connection may not have been accepted yet, so the index is checked against the list
    // before the slot is read.
    changed_.wait_for(lock, limit, [&] { return index < closed_.size() && closed_[index]; });
    if (index < closed_.size()) return closed_[index];
    return std::nullopt;
}

void StreamServer::acceptLoop() {
    for (;;) {
        pollfd p{listenFd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (ready <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Without this, small chunks could be held back and merged, and the client would not see
        // the script's splits.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The close slot exists before the worker starts, since serve writes to it by index.
        std::lock_guard lock(mutex_);
        size_t index = connections_++;
        closed_.emplace_back();
        workers_.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

void StreamServer::serve(int fd, size_t index) {
    // Takes the mutex itself, so it must not be called while the lock is held.
    auto stopping = [&] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // Reads until the client closes (or the server stops); notes the moment of the close.
    auto awaitClose = [&] {
        char buf[4096];
        while (!stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (::recv(fd, buf, sizeof buf, 0) <= 0) {
                std::lock_guard lock(mutex_);
                closed_[index] = Clock::now();
                changed_.notify_all();
                return;
            }
        }
    };

    std::string in;
    char buf[8192];
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos && !stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        headerEnd = in.find("\r\n\r\n");
    }
    if (headerEnd == std::string::npos) {
        ::close(fd);
        return;
    }
    Request r;
    size_t lineEnd = in.find("\r\n");
    std::string line = in.substr(0, lineEnd);
    // The target lies between the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6,
    // giving two characters from 4.
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    size_t contentLength = 0;
    for (size_t pos = lineEnd + 2; pos < headerEnd;) {
        size_t e = in.find("\r\n", pos);
        std::string h = in.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") contentLength = std::stoul(value);
        r.headers.emplace_back(name, value);
    }
    // Bytes read past the blank line already belong to the body; the loop fetches the rest up to
    // Content-Length.
    r.body = in.substr(headerEnd + 4);
    while (r.body.size() < contentLength) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.body.append(buf, static_cast<size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        changed_.notify_all();
    }
    // Runs without the lock, after the request was recorded, so a waiting test can see the request
    // before its reply is made.
    Script script = handler_(r);
    std::string head = "HTTP/1.1 " + std::to_string(script.status) + " Scripted\r\n";
    for (const auto& [n, v] : script.headers) head += n + ": " + v + "\r\n";
    head += script.contentLength ? "Content-Length: " + std::to_string(*script.contentLength) + "\r\n"
                                 : std::string("Transfer-Encoding: chunked\r\n");
    head += "Connection: close\r\n\r\n";
    bool ok = sendAll(fd, head);
    for (const auto& chunk : script.chunks) {
        // An empty chunk is skipped because a chunk of size zero would end a chunked body early.
        if (!ok || chunk.empty()) continue;
        ok = sendAll(fd, script.contentLength ? chunk : hex(chunk.size()) + "\r\n" + chunk + "\r\n");
    }
    if (ok && !script.keepOpen && !script.contentLength) ok = sendAll(fd, "0\r\n\r\n");
    // Closes only the sending side: the client sees the end of the reply while its own close can
    // still be received and timed.
    if (ok && !script.keepOpen) ::shutdown(fd, SHUT_WR);
    awaitClose();
    ::close(fd);
}

}  // namespace quarn::test
