// The single-instance socket under attack from other local accounts and
// floods: a squatter of another account is no instance, nobody else's
// requests are taken, clients and activations are bounded, and running out
// of descriptors does not make the holder spin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "event_loop.h"
#include "platform/single_instance.h"

namespace kx {
namespace {

using test::App;
using test::WaitUntil;

constexpr uid_t kOther = 65534;

QString Name(const char* what) {
    return QStringLiteral("KXATTACK-%1-%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
}

bool BecomeOther() { return ::setresgid(kOther, kOther, kOther) == 0 && ::setresuid(kOther, kOther, kOther) == 0; }

// The abstract address of the name (a NUL, then the name); returns its length.
socklen_t Address(const QString& name, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    const QByteArray n = name.toUtf8();
    std::memcpy(addr.sun_path + 1, n.constData(), static_cast<size_t>(n.size()));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n.size());
}

int ConnectTo(const QString& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    const socklen_t len = Address(name, addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A child process runs fn (as another account when asked) and hands back
// what it wrote to its pipe; the parent's event loop runs meanwhile.
std::string InChild(const std::function<std::string()>& fn, bool asOther, int timeoutMs = 20000) {
    int p[2];
    if (::pipe(p) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(p[0]);
        if (asOther && !BecomeOther()) _exit(3);
        const std::string out = fn();
        (void)!::write(p[1], out.data(), out.size());
        _exit(0);
    }
    ::close(p[1]);
    std::string got = test::ReadUntilClosed(p[0], timeoutMs);
    ::close(p[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return got;
}

std::string AskText(const QString& name, const std::string& request) {
    std::string answer, error;
    bool running = false;
    return SingleInstance::Ask(name, request, &answer, &error, &running) ? "OK " + answer : "NO " + error;
}

// Another account binds the name first and answers like a gateway: every
// start must fail (so a service manager restarts it), naming the squatter.
TEST(InstanceAttack, SquatterOfAnotherAccountIsAStartUpError) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another account needs root";
    App();
    const QString name = Name("squat");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (!BecomeOther()) _exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr;
        const socklen_t len = Address(name, addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) _exit(4);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0) _exit(0);
            const char reply[] = "KXI OK\n\x1b]0;owned\x07\x1b[2Jnode 1: fake\n";
            (void)!::write(peer, reply, sizeof reply - 1);
            ::close(peer);
        }
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    SingleInstance mine(name);
    EXPECT_EQ(mine.Acquire(), SingleInstance::Outcome::Failed);
    EXPECT_FALSE(mine.IsPrimary());
    EXPECT_NE(mine.error().find("uid 65534"), std::string::npos) << mine.error();
    // korvex --status shows nothing of the squatter's text.
    const std::string status = AskText(name, "STATUS");
    EXPECT_EQ(status.rfind("NO ", 0), 0u) << status;
    EXPECT_EQ(status.find("fake"), std::string::npos) << status;
    EXPECT_NE(status.find("uid 65534"), std::string::npos) << status;
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

TEST(InstanceAttack, StatusTextReachesTheTerminalWithoutControlCharacters) {
    App();
    const QString name = Name("escapes");
    SingleInstance first(name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First) << first.error();
    first.setStatusProvider([] { return std::string("\x1b]0;owned\x07\x1b[2Jnode 1: joe\r\n"); });
    EXPECT_EQ(InChild([&] { return AskText(name, "STATUS"); }, false), "OK ]0;owned[2Jnode 1: joe\n");
}

// Another account's requests are refused at once: no activation, no
// status, and no place among the clients.
TEST(InstanceAttack, AnotherAccountIsRefusedAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another account needs root";
    App();
    const QString name = Name("other");
    SingleInstance first(name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First) << first.error();
    first.setStatusProvider([] { return std::string("secret status\n"); });
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    const std::string got = InChild(
        [&] {
            // Many idle connections first: the holder must not keep them.
            std::vector<int> idle;
            for (int i = 0; i < 200; ++i) idle.push_back(ConnectTo(name));
            int refused = 0;
            for (int fd : idle) {
                char buf[256];
                pollfd pf{fd, POLLIN, 0};
                if (fd >= 0 && ::poll(&pf, 1, 10000) > 0 && ::read(fd, buf, sizeof buf) > 0 &&
                    std::string(buf, 10) == "KXI DENIED") {
                    ++refused;
                }
                if (fd >= 0) ::close(fd);
            }
            return std::to_string(refused) + " " + AskText(name, "ACTIVATE") + " | " + AskText(name, "STATUS");
        },
        true, 60000);
    EXPECT_EQ(got.rfind("200 NO ", 0), 0u) << got;
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
    EXPECT_NE(got.find("own user"), std::string::npos) << got;
    EXPECT_EQ(activations, 0);
}

// Own-account clients are served a few at a time; idle ones are dropped,
// after which a request is answered again.
TEST(InstanceAttack, IdleClientsAreCappedAndDropped) {
    App();
    const QString name = Name("idle");
    SingleInstance first(name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First) << first.error();
    first.setStatusProvider([] { return std::string("fine\n"); });
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = ConnectTo(name);
        if (fd >= 0) idle.push_back(fd);
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(idle.empty());
    auto closedByHolder = [&] {
        int closed = 0;
        for (int fd : idle) {
            char b;
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 0) > 0 && ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++closed;
        }
        return closed;
    };
    // All but a handful are closed at once; the rest once they have been idle a while.
    EXPECT_TRUE(WaitUntil([&] { return closedByHolder() >= static_cast<int>(idle.size()) - 8; }));
    EXPECT_TRUE(WaitUntil([&] { return closedByHolder() == static_cast<int>(idle.size()); }, 15000));
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(InChild([&] { return AskText(name, "STATUS"); }, false), "OK fine\n");
}

// A flood of activations brings the window forward a few times, then at
// most once a second.
TEST(InstanceAttack, ActivationsAreRateLimited) {
    App();
    const QString name = Name("activate");
    SingleInstance first(name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First) << first.error();
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    QElapsedTimer t;
    t.start();
    const std::string got = InChild(
        [&] {
            int ok = 0;
            for (int i = 0; i < 30; ++i) ok += AskText(name, "ACTIVATE").rfind("OK", 0) == 0;
            return std::to_string(ok);
        },
        false, 60000);
    const qint64 elapsed = t.elapsed();
    EXPECT_EQ(got, "30");  // every second start still has its answer
    EXPECT_GE(activations, 1);
    EXPECT_LE(activations, 3 + elapsed / 1000);
}

int OpenDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n - 3;  // ".", ".." and the listing's own descriptor
}

// Out of descriptors, accept fails while the connection waits: the holder
// rests instead of trying again at once, and serves it once it can.
TEST(InstanceAttack, OutOfDescriptorsTheHolderRests) {
    App();
    const QString name = Name("emfile");
    SingleInstance first(name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First) << first.error();
    first.setStatusProvider([] { return std::string("served\n"); });
    QCoreApplication::processEvents();

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(p[0]);
        const std::string out = AskText(name, "STATUS");
        (void)!::write(p[1], out.data(), out.size());
        _exit(0);
    }
    ::close(p[1]);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(OpenDescriptors());  // no further descriptor
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // One second of the event loop: a holder that tried accept over and over
    // would wake thousands of times.
    int wakeups = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto counter = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counter);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LT(wakeups, 200);

    std::string got = test::ReadUntilClosed(p[0]);
    ::close(p[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(got, "OK served\n");
}

}  // namespace
}  // namespace kx
