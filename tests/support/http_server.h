#pragma once
// The one HTTP server of the tests: HTTP/1.1 on 127.0.0.1 (a port the system picks), one thread per
// connection, one request per connection, a handler that answers each request (or hangs up, or
// blocks until it chooses to answer). A reply is either whole (with its Content-Length, then the
// server closes) or streamed: sent piece by piece, so it arrives split where the handler split it,
// optionally left open until the client closes. It records every request, the largest number of
// requests it was answering at once and when each connection ended. Webhooks, S3 stand-ins, the AI
// providers' stand-ins and the HTTP layer's tests all use it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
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
    bool hasHeader(const std::string& name) const {
        for (const auto& h : headers)
            if (h.first == name) return true;
        return false;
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

    // A streamed reply sends `chunks` (not `body`) one send each: as HTTP chunks, or as raw body bytes
    // under a declared `contentLength`, which may exceed what is sent. With `keepOpen` the body is
    // left unended and the connection open until the client closes it.
    bool streamed = false;
    std::vector<std::string> chunks;
    std::optional<size_t> contentLength;
    bool keepOpen = false;
    static Reply stream(std::vector<std::string> chunks, bool keepOpen = false) {
        Reply r;
        r.streamed = true;
        r.chunks = std::move(chunks);
        r.keepOpen = keepOpen;
        return r;
    }
};

class LocalServer {
  public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<Reply(const SeenRequest&)>;

    explicit LocalServer(Handler handler);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int maxInFlight() const { return maxInFlight_; }
    std::vector<SeenRequest> requests() const;
    // Waits (up to `limit`) until `count` requests have arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
    // When connection `index` (arrival order) ended, waiting up to `limit` for it: after a streamed
    // reply when the client closed it, otherwise when the server did.
    std::optional<Clock::time_point> waitForClose(size_t index, std::chrono::milliseconds limit) const;

    // `body` cut into pieces of `size` bytes (the last one shorter), for streamed replies.
    static std::vector<std::string> pieces(const std::string& body, size_t size);

  private:
    void acceptLoop();
    void serve(int fd, size_t index);
    void noteClosed(size_t index);

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> workers_;
    std::vector<SeenRequest> seen_;
    std::vector<std::optional<Clock::time_point>> closed_;
};

}  // namespace quarn::test
