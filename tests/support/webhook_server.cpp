/*
 * Answers webhook requests through a LocalServer with the reply set last, and hands out what that
 * server recorded. The test's calls and the answer callback share the reply settings and the stop
 * flag under one mutex.
 */
#include "support/webhook_server.h"

namespace quarn::test {

WebhookServer::WebhookServer()
    : server_(std::make_unique<LocalServer>([this](const SeenRequest& r) { return answer(r); })) {}

WebhookServer::~WebhookServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();  // a hanging answer gives up, then the server joins its workers
    server_.reset();
}

std::string WebhookServer::url(const std::string& path) const { return server_->url() + path; }

// Also ends hanging for later requests; an answer already waiting stays until the server stops.
void WebhookServer::respond(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    responseBody_ = std::move(body);
    hang_ = false;
}

void WebhookServer::hang() {
    std::lock_guard lock(mutex_);
    hang_ = true;
}

std::vector<WebhookServer::Request> WebhookServer::requests() const {
    std::vector<Request> out;
    for (const SeenRequest& r : server_->requests())
        out.push_back({r.method, r.target, r.rawHeaders, r.body});
    return out;
}

Reply WebhookServer::answer(const SeenRequest&) {
    std::unique_lock lock(mutex_);
    if (hang_) {
        // The wait releases the mutex, so the other methods still work while a request hangs.
        stopped_.wait(lock, [&] { return stopping_; });
        Reply none;
        none.hangUp = true;
        return none;
    }
    return Reply(status_, responseBody_);
}

}  // namespace quarn::test
