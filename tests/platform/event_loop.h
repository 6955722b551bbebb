// The Qt application and a bounded wait on the real event loop, shared by
// the platform tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kx::test {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Processes events until cond() holds or timeoutMs passed; returns cond().
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < timeoutMs) {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return cond();
}

// Reads `fd` until its writer closes it or timeoutMs pass, letting events
// run meanwhile; returns what was read.
inline std::string ReadUntilClosed(int fd, int timeoutMs = 10000) {
    std::string got;
    WaitUntil([&] {
        char buf[4096];
        pollfd pf{fd, POLLIN, 0};
        while (::poll(&pf, 1, 0) > 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return true;
            got.append(buf, static_cast<size_t>(n));
        }
        return false;
    }, timeoutMs);
    return got;
}

}  // namespace kx::test
