#pragma once
// A recording HTTP server for webhook tests on 127.0.0.1, built on the tests' one HTTP server
// (support/http_server.h). Each request is recorded and answered as configured: a status with a
// body, or no answer at all until the server stops.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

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

    int port() const { return server_->port(); }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/hook") const;

    void respond(int status, std::string body = {});
    void hang();

    std::vector<Request> requests() const;

  private:
    Reply answer(const SeenRequest& request);

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    int status_ = 204;
    std::string responseBody_;
    bool hang_ = false;
    std::unique_ptr<LocalServer> server_;  // last: stopped (and its workers joined) first
};

}  // namespace quarn::test
