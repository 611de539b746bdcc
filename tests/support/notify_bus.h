#pragma once
// A private session bus (dbus-daemon) with the recording notification service of
// tests/support/notify_service.py on it, for tests that need a service behaving in a particular way
// (one that never answers). Both processes are stopped and the folder removed on destruction.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace quarn::test {

class PrivateNotifyBus {
  public:
    // Throws std::runtime_error when the bus or the service does not come up.
    explicit PrivateNotifyBus(bool hang);
    ~PrivateNotifyBus();
    PrivateNotifyBus(const PrivateNotifyBus&) = delete;
    PrivateNotifyBus& operator=(const PrivateNotifyBus&) = delete;

    const std::string& address() const { return address_; }
    const std::filesystem::path& log() const { return log_; }

  private:
    TempDir dir_;
    std::string address_;
    std::filesystem::path log_;
    std::vector<pid_t> pids_;
};

// The JSON lines a recording notification service wrote to `log` (summary and body of each).
struct ReceivedNotification {
    std::string summary;
    std::string body;
    bool operator==(const ReceivedNotification&) const = default;
};
std::vector<ReceivedNotification> readNotifyLog(const std::filesystem::path& log);

}  // namespace quarn::test
