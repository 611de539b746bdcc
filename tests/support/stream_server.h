#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for streamed replies: each request is recorded and answered
// by the script the handler picks, as HTTP chunks sent one by one (so a reply arrives split where the
// script splits it), optionally keeping the connection open afterwards until the client closes it.
// It notes when each client closed its connection. One thread per connection.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class StreamServer {
  public:
    using Clock = std::chrono::steady_clock;
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
        std::string body;
        std::optional<std::string> header(const std::string& name) const;
    };
    struct Script {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> chunks;
        // Send a Content-Length of this many bytes instead of chunked coding (it may exceed what is sent).
        std::optional<size_t> contentLength;
        bool keepOpen = false;  // after the chunks, neither end the body nor close
    };
    using Handler = std::function<Script(const Request&)>;

    explicit StreamServer(Handler handler);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Request> requests() const;
    // Waits (up to `limit`) until `count` requests have arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
    // When the client closed connection `index` (arrival order), waiting up to `limit` for it.
    std::optional<Clock::time_point> waitForClose(size_t index, std::chrono::milliseconds limit) const;

    // `body` cut into pieces of `size` bytes (the last one shorter).
    static std::vector<std::string> pieces(const std::string& body, size_t size);

  private:
    void acceptLoop();
    void serve(int fd, size_t index);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
    std::vector<std::optional<Clock::time_point>> closed_;
    size_t connections_ = 0;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace quarn::test
