#pragma once
// The one HTTP server of the tests: HTTP/1.1 on 127.0.0.1 (a port the system picks), one thread per
// connection, one request per connection, a handler that answers each request (or hangs up, or
// blocks until it chooses to answer). It records every request and the largest number of requests
// it was answering at once. Webhooks, S3 stand-ins and the HTTP layer's tests all use it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::test {

// "%2F" and the like back to their bytes, for reading request targets.
inline std::string percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

struct SeenRequest {
    std::string method;
    std::string target;                                        // as sent: path and query, undecoded
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string rawHeaders;                                    // the header lines as sent
    std::string body;
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return {};
    }
};

struct Reply {
    Reply(int status = 200, std::string body = {},
          std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hangUp = false;  // close the connection without answering
};

class LocalServer {
  public:
    using Handler = std::function<Reply(const SeenRequest&)>;

    explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("bind/listen");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LocalServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int maxInFlight() const { return maxInFlight_; }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }

    void serve(int c) {
        std::string in;
        char buf[8192];
        size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return (void)::close(c);
            in.append(buf, static_cast<size_t>(n));
            headerEnd = in.find("\r\n\r\n");
        }
        SeenRequest r;
        size_t lineEnd = in.find("\r\n");
        std::string line = in.substr(0, lineEnd);
        size_t s1 = line.find(' '), s2 = line.rfind(' ');
        r.method = line.substr(0, s1);
        r.target = line.substr(s1 + 1, s2 - s1 - 1);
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
        r.body = in.substr(headerEnd + 4);
        while (r.body.size() < contentLength) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            r.body.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(r);
        }
        int now = ++inFlight_;
        int prev = maxInFlight_;
        while (now > prev && !maxInFlight_.compare_exchange_weak(prev, now)) {
        }
        Reply reply = handler_(r);
        --inFlight_;
        if (!reply.hangUp) {
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
            for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
            bool head = r.method == "HEAD";
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
            if (!head) out += reply.body;
            size_t off = 0;
            while (off < out.size()) {
                ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
        }
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<SeenRequest> seen_;
};

}  // namespace quarn::test
