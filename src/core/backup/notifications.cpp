#include "core/backup/notifications.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/notifier.h"

namespace quarn::MacNotifier {

void post(const std::string& title, const std::string& body, std::function<void()> completion) {
    // Detached: the caller is never held up, and a service that never answers only keeps this
    // worker waiting until the bus time-out.
    std::thread([title, body, completion = std::move(completion)] {
        if (platform::Notifier::authorized()) platform::Notifier::deliver(title, body);
        if (completion) completion();
    }).detach();
}

bool handleLaunchArguments(const std::vector<std::string>& arguments) {
    size_t at = 0;
    while (at < arguments.size() && arguments[at] != flag) ++at;
    if (at == arguments.size()) return false;
    if (arguments.size() - at - 1 < 2) return false;

    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    post(arguments[at + 1], arguments[at + 2], [signal] {
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->cv.notify_all();
    });
    {
        std::unique_lock lock(signal->mutex);
        signal->cv.wait_for(lock, std::chrono::seconds(5), [&] { return signal->done; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

}  // namespace quarn::MacNotifier
