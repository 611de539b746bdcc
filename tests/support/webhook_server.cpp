#include "support/webhook_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quarn::test {
namespace {

std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

size_t contentLength(const std::string& headers) {
    std::string lower;
    for (char c : headers) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("content-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(headers.substr(at + 15));
}

}  // namespace

WebhookServer::WebhookServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("webhook server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("webhook server: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

WebhookServer::~WebhookServer() {
    stopping_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string WebhookServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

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
    std::lock_guard lock(mutex_);
    return requests_;
}

void WebhookServer::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string data;
        size_t headerEnd = std::string::npos;
        size_t need = 0;
        char buf[4096];
        while (!stopping_) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) need = headerEnd + 4 + contentLength(data.substr(0, headerEnd));
            }
            if (headerEnd != std::string::npos && data.size() >= need) break;
        }
        if (headerEnd != std::string::npos) {
            Request r;
            std::string head = data.substr(0, headerEnd);
            size_t lineEnd = head.find("\r\n");
            std::string line = head.substr(0, lineEnd);
            size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
            r.method = line.substr(0, sp1);
            r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            r.headers = lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2);
            r.body = data.substr(headerEnd + 4);
            int status;
            std::string body;
            bool hang;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
                status = status_;
                body = responseBody_;
                hang = hang_;
            }
            if (hang) {
                while (!stopping_) ::usleep(20000);
            } else {
                std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
                if (status != 204) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
                reply += "Connection: close\r\n\r\n";
                if (status != 204) reply += body;
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }
}

}  // namespace quarn::test
