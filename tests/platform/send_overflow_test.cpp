// A server that reads nothing cannot make the gateway hold more than
// SocketSet::kMaxUnsentBytes per connection: past it the connection ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "event_loop.h"
#include "platform/qt_ports.h"

namespace kx {
namespace {

using test::App;
using test::WaitUntil;

TEST(SendOverflow, AServerThatReadsNothingEndsTheConnection) {
    App();
    // A listener that accepts (in the kernel) and never reads, with small buffers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    QtSocketSet set;
    set.Resize(2);
    int overflows = 0;
    set.onSendOverflow = [&](int node) {
        EXPECT_EQ(node, 1);
        ++overflows;
    };
    set.Connect(1, "127.0.0.1", ntohs(addr.sin_port));
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(1); }));

    // PONGs and more, far past what may wait: the connection ends, once.
    const std::string line = "PONG :" + std::string(4000, 'x') + "\r\n";
    size_t handed = 0;
    while (set.IsConnected(1) && handed < 64u * 1024 * 1024) {
        set.SendData(1, line);
        handed += line.size();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(set.State(1), SocketState::Closed);
    EXPECT_LT(handed, 64u * 1024 * 1024);
    set.SendData(1, line);  // nothing more after the end
    EXPECT_EQ(overflows, 1);
    ::close(listener);
}

}  // namespace
}  // namespace kx
