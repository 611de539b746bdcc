#pragma once
// Turns signals into calls on a thread of its own (signalfd), so that nothing runs inside a signal
// handler. The signals are blocked in the constructing thread; make the watcher before any other
// thread starts, so that every later thread inherits the block (child processes start with a clean
// signal mask, see process.h). One handler call at a time, in arrival order.
#include <functional>
#include <thread>
#include <vector>

#include "platform/descriptor.h"

namespace quarn::platform {

class SignalWatcher {
  public:
    using Handler = std::function<void(int signal)>;

    // Throws std::system_error when the signals can't be watched.
    SignalWatcher(std::vector<int> signals, Handler onSignal);
    // Stops watching. The signals stay blocked: one that comes later waits unseen until the process ends.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    void loop();

    Handler onSignal_;
    FileDescriptor signalFd_;
    FileDescriptor stopRead_, stopWrite_;
    std::jthread thread_;
};

}  // namespace quarn::platform
