/*
 * A signal handler may make only async-signal-safe calls, so it just writes a byte to a socket
 * pair; the notifier on the other end wakes the event loop, which reads it and runs the callback
 * there.
 */
#include "platform/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace kx {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

std::unique_ptr<QSocketNotifier> WatchTerminationSignals(QObject* context, std::function<void()> onSignal) {
    ::signal(SIGPIPE, SIG_IGN);
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return nullptr;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char buf[16];
        // One read takes up to 16 queued bytes, so three signals close together can give a single
        // onSignal call.
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], buf, sizeof buf);
        onSignal();
    });
    return notifier;
}

}  // namespace kx
