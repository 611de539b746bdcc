#pragma once
// A recording HTTP server for webhook tests on 127.0.0.1 (a free port chosen by the system). Each
// request is read whole (headers and Content-Length body), recorded, and answered as configured:
// a status with a body, or no answer at all until the server stops. One request at a time.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class WebhookServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string headers;  // raw header lines
        std::string body;
    };

    WebhookServer();
    ~WebhookServer();
    WebhookServer(const WebhookServer&) = delete;
    WebhookServer& operator=(const WebhookServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/hook") const;

    void respond(int status, std::string body = {});
    void hang();

    std::vector<Request> requests() const;

private:
    void serve();

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    int status_ = 204;
    std::string responseBody_;
    bool hang_ = false;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace quarn::test
