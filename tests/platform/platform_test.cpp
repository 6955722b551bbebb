// The Qt adapters: socket set, event pump, single instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include "platform/qt_ports.h"
#include "platform/single_instance.h"
#include "util/temp_dir.h"

namespace kx {
namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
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

TEST(SingleInstanceTest, SecondStartActivatesTheFirst) {
    App();
    test::TempDir run;
    ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    SingleInstance first;
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.IsPrimary());
    EXPECT_EQ(first.LockPath().toStdString(), run.path() + "/KORVEX.lock");
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

    // Other programs can see that the gateway runs.
    int fd = ::open(first.LockPath().toLocal8Bit().constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    SingleInstance second;
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(WaitUntil([&] { return activations == 1; }));

    SingleInstance other(QStringLiteral("KXUPDATE"));  // another program's name is free
    EXPECT_TRUE(other.Acquire());
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kx
