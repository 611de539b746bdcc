#include "platform/signal_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quarn::platform {

SignalWatcher::SignalWatcher(std::vector<int> signals, Handler onSignal) : onSignal_(std::move(onSignal)) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    if (int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0)
        throw std::system_error(e, std::generic_category(), "can't block signals");
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0) throw std::system_error(errno, std::generic_category(), "can't watch signals");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(signalFd_);
        throw std::system_error(e, std::generic_category(), "can't make the signal watcher's pipe");
    }
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
    thread_ = std::thread([this] { loop(); });
}

SignalWatcher::~SignalWatcher() {
    const char stop = 0;
    while (::write(stopWrite_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(stopWrite_);
    ::close(stopRead_);
    ::close(signalFd_);
}

void SignalWatcher::loop() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        signalfd_siginfo info{};
        const ssize_t n = ::read(signalFd_, &info, sizeof info);
        if (n != static_cast<ssize_t>(sizeof info)) continue;
        if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace quarn::platform
