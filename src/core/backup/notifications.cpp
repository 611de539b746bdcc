#include "core/backup/notifications.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/notifier.h"

namespace quarn::MacNotifier {

namespace {

// The workers that hand notifications over. Each is a std::jthread owned here: finished ones are
// joined on the next post, and whatever is still running at exit is joined then (a service that
// never answers holds it at most until the delivery time-out).
class Posters {
  public:
    void start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        std::erase_if(workers_, [](Worker& w) { return w.done->load(); });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::jthread([work = std::move(work), done] {
                                work();
                                done->store(true);
                            }),
                            done});
    }

  private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

Posters& posters() {
    static Posters shared;
    return shared;
}

}  // namespace

void post(const std::string& title, const std::string& body, std::function<void()> completion) {
    // The caller is never held up: the service is asked on a worker of its own.
    posters().start([title, body, completion = std::move(completion)] {
        if (platform::Notifier::authorized()) platform::Notifier::deliver(title, body);
        if (completion) completion();
    });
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
    // The launch is reported handled half a second after the answer (or the time-out), however it ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

}  // namespace quarn::MacNotifier
