#pragma once
// A storage that can't tell, for the tests: tests/backup/s3_nocond_front.py in front of the test S3
// service, answering 501 to PUTs with If-None-Match and passing the rest through. It lives as long
// as this object (the front ends when its standard input closes).
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "backup/s3_fixture.h"
#include "platform/process.h"
#include "support/harness.h"

namespace quarn::test {

class NoConditionalWritesFront {
  public:
    explicit NoConditionalWritesFront(const S3Service& backend) : service_(backend) {
        const auto colon = backend.endpoint.rfind(':');
        const char* python = std::getenv("QUARN_TEST_S3_PYTHON");
        platform::Process::Options o;
        o.program = python && *python ? python : "/usr/bin/python3";
        o.arguments = {(sourceDir() / "tests/backup/s3_nocond_front.py").string(),
                       backend.endpoint.substr(colon + 1)};
        o.onOutput = [this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            seen_ += chunk;
            if (!announced_ && seen_.find('\n') != std::string::npos) {
                announced_ = true;
                port_.set_value(std::stoi(seen_));
            }
        };
        auto port = port_.get_future();
        process_ = platform::Process::spawn(std::move(o));
        if (port.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("the S3 front did not start");
        service_.endpoint = "http://127.0.0.1:" + std::to_string(port.get());
    }

    // The test S3 service as seen through the front: same bucket, user and keys.
    const S3Service& service() const { return service_; }

  private:
    S3Service service_;
    std::mutex mutex_;
    std::string seen_;
    bool announced_ = false;
    std::promise<int> port_;
    std::unique_ptr<platform::Process> process_;
};

}  // namespace quarn::test
