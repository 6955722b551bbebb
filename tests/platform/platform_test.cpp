// The Qt adapters: socket set, event pump, single instance.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include "event_loop.h"
#include "platform/qt_ports.h"
#include "platform/single_instance.h"
#include "util/temp_dir.h"

namespace kx {
namespace {

using test::App;
using test::WaitUntil;

class SocketSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this] { received += peer->readAll().toStdString(); });
        });
        set.Resize(3);
        set.onDataArrival = [this](int node) { arrivals.push_back(node); };
    }
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    std::string received;
    std::vector<int> arrivals;
    QtSocketSet set;
};

TEST_F(SocketSetTest, ConnectReturnsAtOnceAndStateIsSevenWhileConnected) {
    EXPECT_EQ(set.Count(), 3);
    EXPECT_EQ(set.State(2), SocketState::Closed);
    set.Connect(2, "localhost", server.serverPort());  // a name: resolved without blocking
    EXPECT_NE(set.State(2), SocketState::Connected);
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(2); }));
    ASSERT_TRUE(WaitUntil([&] { return peer != nullptr; }));

    set.SendData(2, "NICK a\r\n");
    set.SendData(2, "USER b\r\n");
    ASSERT_TRUE(WaitUntil([&] { return received == "NICK a\r\nUSER b\r\n"; }));

    peer->write(":srv 001 a :hi\r\n");
    ASSERT_TRUE(WaitUntil([&] { return !arrivals.empty(); }));
    EXPECT_EQ(arrivals.front(), 2);
    EXPECT_EQ(set.GetData(2), ":srv 001 a :hi\r\n");
    EXPECT_EQ(set.GetData(2), "");

    peer->close();  // the server drops the connection
    EXPECT_TRUE(WaitUntil([&] { return set.State(2) != SocketState::Connected; }));
}

// A plain connection is read one kernel read per announcement: more than one
// read's worth is announced again until all of it is taken, and the server's
// end after it still shows.
TEST_F(SocketSetTest, MoreThanOneReadArrivesWholeAndInOrder) {
    std::string got;
    set.onDataArrival = [&](int node) { got += set.GetData(node); };
    set.Connect(0, "127.0.0.1", server.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0) && peer != nullptr; }));
    std::string sent;
    for (int i = 0; sent.size() < 300 * 1024; ++i) sent += ":srv PRIVMSG #c :line " + std::to_string(i) + "\r\n";
    peer->write(sent.data(), static_cast<qint64>(sent.size()));
    peer->disconnectFromHost();  // after the bytes are out
    EXPECT_TRUE(WaitUntil([&] { return got.size() >= sent.size(); }));
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(WaitUntil([&] { return set.State(0) == SocketState::Closed; }));
    EXPECT_EQ(set.GetData(0), "");
}

// A reader that reads on its own schedule while data comes (PollData): it
// gets everything whole and in order, a read that finds nothing has the
// next arrival announced again, and the server's end shows all the same.
TEST_F(SocketSetTest, PolledReadsTakeEverythingAndAnnounceAgainOnceEmpty) {
    set.Connect(0, "127.0.0.1", server.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0) && peer != nullptr; }));
    std::string sent;
    for (int i = 0; sent.size() < 300 * 1024; ++i) sent += ":srv PRIVMSG #c :line " + std::to_string(i) + "\r\n";
    peer->write(sent.data(), static_cast<qint64>(sent.size()));
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        got += set.PollData(0);
        return got.size() >= sent.size();
    }));
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";

    EXPECT_EQ(set.PollData(0), "");  // nothing: the next arrival is announced
    arrivals.clear();
    peer->write(":srv PING :again\r\n");
    ASSERT_TRUE(WaitUntil([&] { return !arrivals.empty(); }));
    EXPECT_EQ(set.PollData(0), ":srv PING :again\r\n");

    peer->write(":srv ERROR :bye\r\n");
    peer->disconnectFromHost();
    std::string last;
    EXPECT_TRUE(WaitUntil([&] {
        last += set.PollData(0);
        return set.State(0) == SocketState::Closed;
    }));
    EXPECT_EQ(last, ":srv ERROR :bye\r\n");
}

TEST_F(SocketSetTest, CloseInAnyStateAndConnectAgain) {
    set.Close(1);  // closed
    set.Connect(1, "127.0.0.1", server.serverPort());
    set.Close(1);  // connecting
    EXPECT_EQ(set.State(1), SocketState::Closed);
    set.Connect(1, "127.0.0.1", server.serverPort());
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(1); }));
    set.SendData(1, "QUIT :bye\r\n");
    set.Close(1);  // connected, with a line just handed over
    EXPECT_EQ(set.State(1), SocketState::Closed);
    EXPECT_TRUE(WaitUntil([&] { return received == "QUIT :bye\r\n"; }));
    QTcpSocket* old = peer;
    EXPECT_TRUE(WaitUntil([&] { return old->state() == QAbstractSocket::UnconnectedState; }));  // orderly end
    set.Connect(1, "127.0.0.1", server.serverPort());
    EXPECT_TRUE(WaitUntil([&] { return set.IsConnected(1); }));
    set.Remove(1);
    EXPECT_EQ(set.State(1), SocketState::Closed);
    set.Connect(1, "127.0.0.1", server.serverPort());  // a removed socket does nothing
    set.Close(1);
    EXPECT_EQ(set.GetData(1), "");
}

TEST_F(SocketSetTest, RefusedOrImpossibleConnectionsNeverConnect) {
    const quint16 closedPort = server.serverPort();
    server.close();
    set.Connect(0, "127.0.0.1", closedPort);
    set.Connect(1, "127.0.0.1", 0);
    set.Connect(2, "127.0.0.1", 70000);
    EXPECT_FALSE(WaitUntil([&] { return set.IsConnected(0) || set.IsConnected(1) || set.IsConnected(2); }, 500));
    EXPECT_EQ(set.State(1), SocketState::Closed);
}

// A server that sends its reason and closes at once (a connection limit,
// say) answers our next line with a reset, and the write after that fails.
// What the server sent before must still be handed out.
TEST(SocketSetFailure, WhatCameBeforeAFailedWriteIsStillHandedOut) {
    App();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    QtSocketSet set;
    set.Resize(1);
    int arrivals = 0;
    set.onDataArrival = [&](int) { ++arrivals; };
    set.Connect(0, "127.0.0.1", ntohs(addr.sin_port));
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0); }));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::string reason = "ERROR :Closing Link: too many connections from your IP address\r\n";
    ASSERT_EQ(::send(peer, reason.data(), reason.size(), 0), static_cast<ssize_t>(reason.size()));
    ::close(peer);
    ::close(listener);

    // No event runs between these: the first line meets the closed socket
    // and is answered with a reset, the second fails.
    for (int i = 0; i < 20 && set.IsConnected(0); ++i) {
        set.SendData(0, "NICK caller\r\n");
        ::usleep(20 * 1000);
    }
    ASSERT_TRUE(WaitUntil([&] { return set.State(0) == SocketState::Closed && arrivals > 0; }));
    EXPECT_EQ(set.GetData(0), reason);
    EXPECT_EQ(set.GetData(0), "");
}

TEST(EventPump, WaitSleepsUntilAnEventOrTheTimeLimit) {
    App();
    QtEventPump pump;
    QCoreApplication::processEvents();
    // A wait loop with nothing to do sleeps instead of spinning.
    QElapsedTimer t;
    t.start();
    int turns = 0;
    while (t.elapsed() < 300) {
        pump.Wait(50);
        ++turns;
    }
    EXPECT_LT(turns, 30);  // about 6

    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    t.restart();
    while (!fired && t.elapsed() < 2000) pump.Wait(500);
    EXPECT_TRUE(fired);
    EXPECT_LT(t.elapsed(), 400);

    t.restart();
    for (int i = 0; i < 100000; ++i) pump.RunPending();  // throttled
    EXPECT_LT(t.elapsed(), 2000);
}

// Each test takes names of its own, so that test programs and a real gateway
// on the same machine do not meet.
QString TestName(const char* what) {
    return QStringLiteral("KXTEST-%1-%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
}

// Holds an abstract name the way another program might.
struct ForeignHolder {
    explicit ForeignHolder(const QString& name, bool listening) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray n = name.toUtf8();
        std::memcpy(addr.sun_path + 1, n.constData(), static_cast<size_t>(n.size()));
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n.size());
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && (!listening || ::listen(fd, 4) == 0);
    }
    ~ForeignHolder() { ::close(fd); }
    int fd = -1;
    bool ok = false;
};

// Whether the kernel lists "@name" as a listening Unix socket.
bool ListedAsListening(const QString& name) {
    QFile f(QStringLiteral("/proc/net/unix"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.endsWith(" @" + name.toUtf8())) return true;
    }
    return false;
}

TEST(SingleInstanceTest, SecondStartActivatesTheFirst) {
    App();
    const QString name = TestName("pair");
    ::setenv("KORVEX_INSTANCE_NAME", name.toUtf8().constData(), 1);
    SingleInstance first;
    EXPECT_EQ(first.name(), name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First) << first.error();
    EXPECT_TRUE(first.IsPrimary());
    // Other programs see the name, exactly as given.
    EXPECT_TRUE(ListedAsListening(name));
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

    // The second start blocks until the first answers, so the first answers
    // from another process here: a forked child plays the second start.
    const pid_t child = ::fork();
    if (child == 0) {
        SingleInstance second;
        _exit(second.Acquire() == SingleInstance::Outcome::Activated ? 0 : 1);
    }
    int status = -1;
    bool ended = false;
    EXPECT_TRUE(WaitUntil([&] { return ended || (ended = ::waitpid(child, &status, WNOHANG) == child); }, 10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(activations, 1);

    SingleInstance other(QStringLiteral("KXUPDATE"));  // another program's name is free
    EXPECT_EQ(other.name(), name + "-KXUPDATE");
    EXPECT_EQ(other.Acquire(), SingleInstance::Outcome::First);
    ::unsetenv("KORVEX_INSTANCE_NAME");
}

TEST(SingleInstanceTest, NameIsFreeAgainOnceTheHolderEnds) {
    App();
    const QString name = TestName("again");
    {
        SingleInstance first(name);
        ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First);
    }
    SingleInstance next(name);
    EXPECT_EQ(next.Acquire(), SingleInstance::Outcome::First) << next.error();
}

TEST(SingleInstanceTest, StatusGoesToTheOwnUserOnly) {
    App();
    const QString name = TestName("status");
    SingleInstance first(name);
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First);
    first.setStatusProvider([] { return std::string("node 1: line\nconnections: 1 total, 1 active\n"); });

    // The asking side runs in a child, which reports what it got through a pipe.
    auto ask = [&](bool asOtherUser) {
        int p[2];
        if (::pipe(p) != 0) return std::string("pipe failed");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(p[0]);
            if (asOtherUser && ::setuid(65534) != 0) _exit(3);
            std::string answer, error;
            bool running = false;
            const bool ok = SingleInstance::Ask(name, "STATUS", &answer, &error, &running);
            const std::string out = (ok ? "OK " + answer : "NO " + error);
            (void)!::write(p[1], out.data(), out.size());
            _exit(0);
        }
        ::close(p[1]);
        std::string got = test::ReadUntilClosed(p[0], 10000);
        int status = 0;
        ::close(p[0]);
        ::waitpid(child, &status, 0);
        return got;
    };
    EXPECT_EQ(ask(false), "OK node 1: line\nconnections: 1 total, 1 active\n");
    if (::geteuid() == 0) {
        const std::string other = ask(true);
        EXPECT_EQ(other.rfind("NO ", 0), 0u) << other;
        EXPECT_NE(other.find("own user"), std::string::npos) << other;
    }
    std::string answer, error;
    bool running = true;
    EXPECT_FALSE(SingleInstance::Ask(TestName("nobody"), "STATUS", &answer, &error, &running));
    EXPECT_FALSE(running);
}

// A name already taken by something that is not an instance of the program
// is a start-up error with a reason, never a silent end or an unguarded run.
TEST(SingleInstanceTest, NameHeldByAnotherProgramIsAnError) {
    App();
    struct Case {
        const char* what;
        bool listening;
        bool answersNonsense;
        const char* expected;
    };
    for (const Case& c : {Case{"bound", false, false, "refuses connections"},
                          Case{"nonsense", true, true, "does not answer as"}}) {
        const QString name = TestName(c.what);
        ForeignHolder holder(name, c.listening);
        ASSERT_TRUE(holder.ok) << c.what;
        pid_t child = -1;
        if (c.answersNonsense) {
            child = ::fork();
            if (child == 0) {
                for (;;) {
                    const int peer = ::accept(holder.fd, nullptr, nullptr);
                    if (peer < 0) _exit(0);
                    (void)!::write(peer, "HTTP/1.0 400 Bad Request\r\n\r\n", 28);
                    ::close(peer);
                }
            }
        }
        SingleInstance mine(name);
        EXPECT_EQ(mine.Acquire(), SingleInstance::Outcome::Failed) << c.what;
        EXPECT_FALSE(mine.IsPrimary());
        EXPECT_NE(mine.error().find("@" + name.toStdString()), std::string::npos) << mine.error();
        EXPECT_NE(mine.error().find(c.expected), std::string::npos) << mine.error();
        if (c.answersNonsense) {
            // The holder named is the process that opened the listening socket.
            EXPECT_NE(mine.error().find("process " + std::to_string(::getpid())), std::string::npos)
                << mine.error();
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
}

TEST(SingleInstanceTest, NoSocketAtAllIsAnError) {
    App();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;  // no new descriptor can be opened
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    SingleInstance mine(TestName("nofd"));
    const auto outcome = mine.Acquire();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(outcome, SingleInstance::Outcome::Failed);
    EXPECT_NE(mine.error().find("Cannot create the instance socket"), std::string::npos) << mine.error();
}

}  // namespace
}  // namespace kx
