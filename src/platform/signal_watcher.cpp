/*
 * Receives blocked signals as reads from a descriptor and passes their numbers to a handler. The
 * constructor sets up the signalfd and a stop pipe and starts loop, which sleeps in poll on both;
 * the destructor writes to the pipe and joins the thread.
 */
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
    // The block must come first: an unblocked signal takes its normal action, such as ending the
    // process on SIGTERM, instead of staying pending for the signalfd.
    if (int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0)
        throw std::system_error(e, std::generic_category(), "can't block signals");
    signalFd_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
    if (!signalFd_) throw std::system_error(errno, std::generic_category(), "can't watch signals");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "can't make the signal watcher's pipe");
    stopRead_.reset(fds[0]);
    stopWrite_.reset(fds[1]);
    thread_ = std::jthread([this] { loop(); });
}

SignalWatcher::~SignalWatcher() {
    // The explicit length sends one null byte; a plain "" would be an empty view and wake nobody.
    writeAll(stopWrite_.get(), std::string_view("", 1));
    thread_.join();  // before the descriptors it polls are closed
}

void SignalWatcher::loop() {
    for (;;) {
        pollfd fds[2] = {{signalFd_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is tested first, so signals still pending at shutdown are not handed on.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        signalfd_siginfo info{};
        const ssize_t n = ::read(signalFd_.get(), &info, sizeof info);
        if (n != static_cast<ssize_t>(sizeof info)) continue;
        if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace quarn::platform
