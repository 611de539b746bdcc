#pragma once
// A transport over bytes in memory: the server's side is a scripted byte string, what the client
// writes is kept. For exercising the driver on exact (and malformed) server input without a server.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/mysql/transport.h"

namespace quarn::mysql {

class MemoryTransport final : public Transport {
  public:
    // `chunk` limits every read, to exercise packets split across reads.
    explicit MemoryTransport(std::string input, std::size_t chunk = 1 << 20, std::string* written = nullptr)
        : input_(std::move(input)), chunk_(std::max<std::size_t>(chunk, 1)), written_(written) {}

    std::size_t read(std::uint8_t* buf, std::size_t cap) override {
        if (!open_)
            throw Error(Error::Kind::closed, "The connection to the MySQL server at memory is closed.");
        if (std::string why = shutdownReason(); !why.empty())
            throw Error(Error::Kind::closed, "Lost connection to the MySQL server at memory: " + why + ".");
        if (pos_ >= input_.size())
            throw Error(Error::Kind::closed,
                        "Lost connection to the MySQL server at memory: the server closed the connection.");
        std::size_t n = std::min({cap, chunk_, input_.size() - pos_});
        std::memcpy(buf, input_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void write(const std::uint8_t* data, std::size_t n) override {
        if (!open_)
            throw Error(Error::Kind::closed, "The connection to the MySQL server at memory is closed.");
        if (written_) written_->append(reinterpret_cast<const char*>(data), n);
    }
    void startTLS(const TLSOptions&) override {
        throw Error(Error::Kind::tls,
                    "The TLS handshake with the MySQL server at memory failed: not supported.");
    }
    bool isTLS() const override { return false; }
    void setDeadline(std::optional<Clock::time_point>) override {}
    void setIdleTimeout(std::optional<std::chrono::milliseconds>) override {}
    // Reads never block here; the reason is for the next read.
    void shutdown(const std::string& reason) noexcept override {
        std::lock_guard lock(mutex_);
        try {
            if (shutdownReason_.empty()) shutdownReason_ = reason;
        } catch (...) {
        }
    }
    void close(const std::uint8_t* last, std::size_t n) noexcept override {
        if (open_ && last && written_) written_->append(reinterpret_cast<const char*>(last), n);
        open_ = false;
    }
    bool isOpen() const override { return open_ && shutdownReason().empty(); }
    const std::string& label() const override { return label_; }

  private:
    std::string shutdownReason() const {
        std::lock_guard lock(mutex_);
        return shutdownReason_;
    }
    std::string input_;
    std::size_t chunk_;
    std::string* written_;
    std::size_t pos_ = 0;
    bool open_ = true;
    mutable std::mutex mutex_;
    std::string shutdownReason_;
    std::string label_ = "memory";
};

}  // namespace quarn::mysql
